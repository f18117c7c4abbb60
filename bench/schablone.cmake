# Zwei Seiten mit 2000 Zeilen durch die Vorlagenmaschine (schlicht; mit include, import
# und call), je gegen eine handgeschriebene Schleife.
kadu_benchmark(schablone QUELLEN "${CMAKE_CURRENT_LIST_DIR}/schablone.cpp" BIBLIOTHEKEN kadu_schablone)
