# lies_xlsx gegen die rohe Arbeit darunter (libzip entpackt jeden Teil, expat laeuft
# mit leeren Rueckrufen ueber das Blatt); dazu der Spitzenspeicher eines feindlichen
# duennen Blatts.
pkg_check_modules(BENCH_XLSX_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BENCH_XLSX_EXPAT REQUIRED IMPORTED_TARGET expat)
kadu_benchmark(xlsx_lesen QUELLEN "${CMAKE_CURRENT_LIST_DIR}/xlsx_lesen.cpp"
  BIBLIOTHEKEN kadu_kern kadu_zip PkgConfig::BENCH_XLSX_LIBZIP PkgConfig::BENCH_XLSX_EXPAT)
