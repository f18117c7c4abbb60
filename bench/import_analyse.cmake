# Upload einer Teilnehmerliste ueber HTTP bis zur gerenderten Vorschau (CSV und
# Arbeitsmappe) gegen die rohe Arbeit unter dem Lesen derselben Bytes.
pkg_check_modules(BENCH_ANALYSE_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BENCH_ANALYSE_EXPAT REQUIRED IMPORTED_TARGET expat)
kadu_benchmark(import_analyse QUELLEN "${CMAKE_CURRENT_LIST_DIR}/import_analyse.cpp"
  BIBLIOTHEKEN kadu_seiten kadu_zip PkgConfig::BENCH_ANALYSE_LIBZIP PkgConfig::BENCH_ANALYSE_EXPAT)
