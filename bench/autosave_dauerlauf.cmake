# Dauerlauf des automatischen Speicherns: zehn Minuten offene Last mit 100
# Speicherungen/s und dem Sicherungsthread daneben; in CTest nur der Kurzlauf.
kadu_benchmark(autosave_dauerlauf QUELLEN "${CMAKE_CURRENT_LIST_DIR}/autosave_dauerlauf.cpp" BIBLIOTHEKEN kadu_seiten)
