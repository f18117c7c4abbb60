#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Gross- und Kleinschreibung, Faltung und Normalformen ueber ICU; ICU selbst
// bleibt in unicode.cpp.
namespace textregeln {

// Laenge des ersten Zeichens in Bytes; 0 bei leerem Text oder ungueltigem UTF-8.
std::size_t laenge_erstes_zeichen(std::string_view text);

// Volle Grossschreibung (SpecialCasing ohne Sprachregeln): "ß" wird "SS".
std::string grossschreibung(std::string_view text);

// NFKD, dann alle Zeichen mit kombinierender Klasse ungleich 0 entfernt, dann
// volle Faltung der Gross-/Kleinschreibung (ohne die tuerkischen Sonderfaelle).
std::string falte(std::string_view text);

// Lateinische Umschrift mit ASCII-Buchstaben, die deutschen Buchstaben deutsch: "ä"
// wird "ae", "Ö" "Oe", "ß" "ss", dann ICU "Any-Latin; Latin-ASCII" ("ğ" wird "g", "ø"
// "o", "é" "e"); was sich nicht umschreiben laesst, bleibt stehen. Fuer Dateinamen.
std::string ascii_umschrift(std::string_view text);

// Die Form, in der Suchen vergleichen: die Buchstaben des lateinischen Alphabets ohne
// Zeichen (ICU "Latin-ASCII"), dann `falte`. "Yılmaz-Groß" wird "yilmaz-gross",
// "Çelik" "celik", "Müller" "muller"; andere Schriften nur gefaltet.
std::string suchform(std::string_view text);

// Laenge des fuehrenden Leerraums (Eigenschaft White_Space) in Bytes.
std::size_t laenge_fuehrender_leerraum(std::string_view text);

// Volle Kleinschreibung (SpecialCasing ohne Sprachregeln).
std::string kleinschreibung(std::string_view text);

// Normalform C (kanonisch zerlegt, dann kanonisch zusammengesetzt).
std::string nfc(std::string_view text);

}  // namespace textregeln
