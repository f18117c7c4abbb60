# Automatisches Speichern ueber echtes HTTP: offene Last wie an einem Sportfest mal
# zehn, Saettigung, und dieselben Anweisungen als rohe SQLCipher-Schleife daneben.
pkg_check_modules(BENCH_SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
kadu_benchmark(autosave QUELLEN "${CMAKE_CURRENT_LIST_DIR}/autosave.cpp" BIBLIOTHEKEN kadu_seiten PkgConfig::BENCH_SQLCIPHER)
