# Leser, die nie lesen: zehn Adressen lassen "/riegen" einer grossen Schule auf je 62
# Verbindungen liegen; die Station speichert, der Hauptrechner oeffnet seine Seite.
kadu_benchmark(langsame_leser QUELLEN "${CMAKE_CURRENT_LIST_DIR}/langsame_leser.cpp" BIBLIOTHEKEN kadu_seiten)
