# Der Importlauf einer Teilnehmerliste (CSV und Arbeitsmappe) in eine leere
# Veranstaltung gegen rohes Lesen und eine Transaktion vorbereiteter INSERTs.
pkg_check_modules(BENCH_IMPORT_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BENCH_IMPORT_EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(BENCH_IMPORT_SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
kadu_benchmark(schueler_import QUELLEN "${CMAKE_CURRENT_LIST_DIR}/schueler_import.cpp"
  BIBLIOTHEKEN kadu_daten kadu_zip PkgConfig::BENCH_IMPORT_LIBZIP PkgConfig::BENCH_IMPORT_EXPAT
  PkgConfig::BENCH_IMPORT_SQLCIPHER)
