# Eine automatische Sicherung einer Veranstaltung mit 2000 Teilnehmern, waehrend 30
# Geraete speichern, gegen dieselbe Sicherung im Leerlauf.
kadu_benchmark(sicherung QUELLEN "${CMAKE_CURRENT_LIST_DIR}/sicherung.cpp" BIBLIOTHEKEN kadu_daten)
