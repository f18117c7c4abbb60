# Anfragerate fuer eine statische Datei, gegen nginx verglichen (braucht wrk und nginx).
kadu_benchmark(http_statisch QUELLEN "${CMAKE_CURRENT_LIST_DIR}/http_statisch.cpp" BIBLIOTHEKEN kadu_seiten)
