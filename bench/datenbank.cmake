# Oeffnen und Laden einer Veranstaltungsdatenbank ueber die Speicher, gegen
# schlichte vorbereitete Anweisungen der Engine verglichen.
pkg_check_modules(BENCH_SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
add_executable(datenbank_bench "${CMAKE_CURRENT_LIST_DIR}/datenbank.cpp")
target_link_libraries(datenbank_bench PRIVATE kadu_daten PkgConfig::BENCH_SQLCIPHER)
