# KADU_SANITIZER=ON: alles in diesem Bauordner mit AddressSanitizer und
# UndefinedBehaviorSanitizer (ein eigener Bauordner, skripte/testen.sh nimmt
# build-san/). Jeder Fund bricht das Programm ab, auch undefiniertes Verhalten.
# -O1 mit Zeilentabellen (-g1) statt -O2 -g: so empfiehlt es AddressSanitizer, die
# Funde nennen Datei und Zeile, und der Bau braucht deutlich weniger Zeit.
option(KADU_SANITIZER "Mit AddressSanitizer und UndefinedBehaviorSanitizer bauen" OFF)
if(KADU_SANITIZER)
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # g++ 12 meldet mit ASan bei -O1 in <regex> (std::function im Automaten) Werte als
  # vielleicht uninitialisiert, die es nicht sind; der normale Bau behaelt die Warnung.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()
