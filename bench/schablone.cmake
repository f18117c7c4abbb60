# Eine Seite mit 2000 Zeilen durch die Vorlagenmaschine, gegen eine handgeschriebene Schleife.
kadu_benchmark(schablone QUELLEN "${CMAKE_CURRENT_LIST_DIR}/schablone.cpp" BIBLIOTHEKEN kadu_schablone)
