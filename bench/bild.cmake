# Verarbeitung einer Hintergrundvorlage (4000 x 3000 Foto auf 1800 x 1350 als
# JPEG) gegen das blosse Dekodieren und Kodieren mit libjpeg-turbo; der
# Spitzenspeicher beim Speichern eines riesigen Stempels und eine Urkunde mit dem
# groessten gespeicherten Stempel gegen eine ohne.
pkg_check_modules(BENCH_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(BENCH_PNG REQUIRED IMPORTED_TARGET libpng16)
find_package(nlohmann_json 3.11 REQUIRED)
kadu_benchmark(bild QUELLEN "${CMAKE_CURRENT_LIST_DIR}/bild.cpp"
  BIBLIOTHEKEN kadu_daten kadu_pdf nlohmann_json::nlohmann_json PkgConfig::BENCH_JPEG PkgConfig::BENCH_PNG)
