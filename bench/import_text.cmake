# Teilnehmerimport einer Textliste (dekodieren, Trennzeichen, CSV, Zuordnung,
# Zeilenpruefung) gegen einen rohen Durchlauf mit memchr ueber dieselben Bytes.
kadu_benchmark(import_text QUELLEN "${CMAKE_CURRENT_LIST_DIR}/import_text.cpp" BIBLIOTHEKEN kadu_kern)
