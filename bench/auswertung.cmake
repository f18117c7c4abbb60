# Auswertung einer Veranstaltung gegen die rohen Ladevorgaenge, die sie braucht, und
# die Seiten /dashboard und /bestenliste ueber echtes HTTP.
pkg_check_modules(BENCH_AUSWERTUNG_SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
kadu_benchmark(auswertung QUELLEN "${CMAKE_CURRENT_LIST_DIR}/auswertung.cpp"
  BIBLIOTHEKEN kadu_seiten PkgConfig::BENCH_AUSWERTUNG_SQLCIPHER)
