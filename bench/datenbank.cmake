# Oeffnen und Laden einer Veranstaltungsdatenbank ueber die Speicher, gegen
# schlichte vorbereitete Anweisungen der Engine verglichen.
pkg_check_modules(BENCH_SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
kadu_benchmark(datenbank QUELLEN "${CMAKE_CURRENT_LIST_DIR}/datenbank.cpp"
  BIBLIOTHEKEN kadu_daten PkgConfig::BENCH_SQLCIPHER)
