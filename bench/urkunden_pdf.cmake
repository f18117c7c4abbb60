# 2000 Urkunden ueber rendere_urkunden, gegen eine schlichte cairo-Schleife mit
# denselben Glyphenlaeufen, Linien, Seitengroessen und Schriften; dazu die Seite der
# Teilnahmeurkunden ueber echtes HTTP.
pkg_check_modules(BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf)
find_package(nlohmann_json 3.11 REQUIRED)
kadu_benchmark(urkunden_pdf QUELLEN "${CMAKE_CURRENT_LIST_DIR}/urkunden_pdf.cpp"
  BIBLIOTHEKEN kadu_pdf kadu_seiten nlohmann_json::nlohmann_json PkgConfig::BENCH_CAIRO)
