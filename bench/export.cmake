# Ergebnistabelle, CSV und Arbeitsmappe bei 2000 Teilnehmern; die Mappe gegen eine
# schlichte libxlsxwriter-Schleife mit denselben Zellen.
pkg_check_modules(BENCH_EXPORT_XLSX REQUIRED IMPORTED_TARGET xlsxwriter)
kadu_benchmark(export QUELLEN "${CMAKE_CURRENT_LIST_DIR}/export.cpp"
  BIBLIOTHEKEN kadu_daten PkgConfig::BENCH_EXPORT_XLSX)
