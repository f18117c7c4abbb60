# Automatisches Speichern unter Last ueber echtes HTTP, gegen eine statische Datei
# unter derselben Last verglichen.
kadu_benchmark(autosave QUELLEN "${CMAKE_CURRENT_LIST_DIR}/autosave.cpp" BIBLIOTHEKEN kadu_seiten)
