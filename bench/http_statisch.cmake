# Anfragerate fuer eine statische Datei, gegen nginx verglichen (braucht wrk und nginx).
add_executable(bench_http_statisch "${CMAKE_CURRENT_LIST_DIR}/http_statisch.cpp")
target_link_libraries(bench_http_statisch PRIVATE kadu_server)
