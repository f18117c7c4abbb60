# Eine Sicherung einer Veranstaltung mit 2000 Teilnehmern ueber spiele_sicherung_ein
# zurueckspielen, gegen blosses Entpacken und Kopieren ihrer kadu.db ueber die Datei.
kadu_benchmark(wiederherstellung QUELLEN "${CMAKE_CURRENT_LIST_DIR}/wiederherstellung.cpp"
  BIBLIOTHEKEN kadu_daten kadu_zip)
