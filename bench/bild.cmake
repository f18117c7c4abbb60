# Verarbeitung einer Hintergrundvorlage (4000 x 3000 Foto auf 1800 x 1350 als
# JPEG) gegen das blosse Dekodieren und Kodieren mit libjpeg-turbo.
pkg_check_modules(BENCH_JPEG REQUIRED IMPORTED_TARGET libjpeg)
kadu_benchmark(bild QUELLEN "${CMAKE_CURRENT_LIST_DIR}/bild.cpp"
  BIBLIOTHEKEN kadu_daten PkgConfig::BENCH_JPEG)
