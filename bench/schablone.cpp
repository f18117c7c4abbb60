// Rendert zwei Seiten mit 2000 Zeilen und vergleicht die Zeit je mit einer
// handgeschriebenen Schleife, die dieselben Bytes erzeugt: eine, die eine
// Basisvorlage erweitert und sechs Felder je Zeile ausgibt (maskiert, mit round und
// default), und eine, die dazu einen Kopf einbindet und jede Zeile mit Makros aus
// einem Import und einem call-Block schreibt.

#include "plattform/schablone/schablone.hpp"

#include "bench/bench_hilfen.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each page fills the two blocks. The final line break does not reach the output, which is why the
// handwritten versions end directly after the closing html tag.
constexpr const char* Basis =
    "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>{% block titel %}{% endblock %} – Liste</title>\n"
    "<link rel=\"stylesheet\" href=\"/static/css/base.css\">\n</head>\n<body>\n"
    "<nav><a href=\"/\">Start</a> <a href=\"/schueler\">Teilnehmer</a></nav>\n"
    "<main>{% block inhalt %}{% endblock %}</main>\n<footer>Version {{ version }}</footer>\n</body>\n</html>\n";

// The line break after the start of the inhalt block belongs to the block and appears after the
// opening main tag. The breaks between the blocks are not output, because a page that extends
// another only contributes its blocks.
constexpr const char* Seite =
    "{% extends \"basis.html\" %}\n"
    "{% block titel %}Teilnehmer{% endblock %}\n"
    "{% block inhalt %}\n<table>\n<tbody>\n"
    "{% for s in schueler %}<tr><td>{{ s.nummer }}</td><td>{{ s.nachname }}</td><td>{{ s.vorname }}</td>"
    "<td>{{ s.klasse }}</td><td>{{ s.punkte|round(1) }}</td><td>{{ s.bemerkung|default('–') }}</td></tr>\n"
    "{% endfor %}</tbody>\n</table>\n{% endblock %}\n";

constexpr const char* Kopf =
    "<header><h1>{{ titel }}</h1><p>{{ schueler|length }} Teilnehmer</p></header>\n";

// zelle leaves out the class attribute if klasse is empty: a value x with 'zahl' becomes a td with
// class "zahl", without it a bare td. zeile sets the row frame and fetches the body of the call
// block through caller().
constexpr const char* Makros =
    "{% macro zelle(wert, klasse='') %}<td{% if klasse %} class=\"{{ klasse }}\"{% endif %}>{{ wert }}</td>"
    "{% endmacro %}"
    "{% macro zeile(s) %}<tr id=\"s{{ s.nummer }}\">{{ caller() }}</tr>{% endmacro %}";

// Each row costs six calls: one of zeile, four of zelle and one of caller().
constexpr const char* Seite2 =
    "{% extends \"basis.html\" %}\n"
    "{% import \"makros.html\" as m %}\n"
    "{% block titel %}Riegen{% endblock %}\n"
    "{% block inhalt %}\n{% include \"kopf.html\" %}<table>\n<tbody>\n"
    "{% for s in schueler %}{% call m.zeile(s) %}{{ m.zelle(s.nachname) }}{{ m.zelle(s.vorname, 'vorname') }}"
    "{{ m.zelle(s.klasse) }}{{ m.zelle(s.punkte|round(1), 'zahl') }}{% endcall %}\n"
    "{% endfor %}</tbody>\n</table>\n{% endblock %}\n";

// bemerkung is filled in every row; hat_bemerkung alone decides whether it is shown or replaced by
// the dash.
struct Zeile {
  long long nummer;
  std::string nachname, vorname, klasse;
  double punkte;
  bool hat_bemerkung;
  std::string bemerkung;
};

// Between them the names contain all five characters that maskiere replaces, so a difference in
// escaping shows up in the comparison in main.
std::vector<Zeile> daten() {
  const char* nachnamen[] = {"Müller", "O'Brien", "Schmidt & Söhne", "<Klein>", "Weiß", "Nguyễn"};
  const char* vornamen[] = {"Anna", "Ben \"B\"", "Cem", "Dana", "Émile", "Fritz"};
  std::vector<Zeile> z;
  for (int i = 0; i < 2000; ++i) {
    // The first name moves on only after six rows, so the pairs run through all 36 combinations.
    // Row index 7 gives number 8, "O'Brien", "Ben "B"", class "6b" and 259 / 7 = 37.0 points,
    // without a remark because 7 % 3 is 1.
    z.push_back({i + 1, nachnamen[i % 6], vornamen[(i / 6) % 6], std::to_string(5 + i % 6) + "abc"[i % 3],
                 (i * 37 % 1000) / 7.0, i % 3 == 0, "Attest <" + std::to_string(i) + ">"});
  }
  return z;
}

// Appends to ziel and works byte by byte. The bytes of a multi-byte UTF-8 character are all above
// 0x7F and pass through unchanged. The spelling of the replacements must match that of the engine,
// since the outputs are compared byte for byte; that is why quotes become numeric references.
void maskiere(std::string& ziel, std::string_view t) {
  for (char c : t) {
    switch (c) {
      case '&': ziel += "&amp;"; break;
      case '<': ziel += "&lt;"; break;
      case '>': ziel += "&gt;"; break;
      case '"': ziel += "&#34;"; break;
      case '\'': ziel += "&#39;"; break;
      default: ziel += c;
    }
  }
}

// Counterpart to Seite inside Basis. Any change to those templates has to be repeated here,
// otherwise main stops at the comparison before measuring.
std::string von_hand(const std::vector<Zeile>& zeilen, std::string_view version) {
  std::string s;
  s.reserve(256 * 1024);
  s += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n<title>Teilnehmer – Liste</title>\n"
       "<link rel=\"stylesheet\" href=\"/static/css/base.css\">\n</head>\n<body>\n"
       "<nav><a href=\"/\">Start</a> <a href=\"/schueler\">Teilnehmer</a></nav>\n<main>\n<table>\n<tbody>\n";
  char puffer[32];
  for (const Zeile& z : zeilen) {
    s += "<tr><td>";
    // to_chars writes no terminating null; the returned pointer marks the end of the digits, and
    // append takes the range up to it. 32 characters are enough for any 64-bit number.
    s.append(puffer, std::to_chars(puffer, puffer + sizeof puffer, z.nummer).ptr);
    s += "</td><td>";
    maskiere(s, z.nachname);
    s += "</td><td>";
    maskiere(s, z.vorname);
    s += "</td><td>";
    maskiere(s, z.klasse);
    s += "</td><td>";
    // One fixed decimal place corresponds to round(1) in the template: 37 / 7 becomes 5.3, and
    // 37.0 keeps its zero.
    s.append(puffer, std::to_chars(puffer, puffer + sizeof puffer, z.punkte, std::chars_format::fixed, 1).ptr);
    s += "</td><td>";
    if (z.hat_bemerkung) {
      maskiere(s, z.bemerkung);
    } else {
      s += "–";
    }
    s += "</td></tr>\n";
  }
  s += "</tbody>\n</table>\n</main>\n<footer>Version ";
  maskiere(s, version);
  s += "</footer>\n</body>\n</html>";
  return s;
}

// titel goes in unescaped because it stands for the literal text of the titel block, which the
// engine does not escape either. The last line break is the one that opens the inhalt block.
void kopf_der_seite(std::string& s, std::string_view titel) {
  s += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  s += titel;
  s += " – Liste</title>\n<link rel=\"stylesheet\" href=\"/static/css/base.css\">\n</head>\n<body>\n"
       "<nav><a href=\"/\">Start</a> <a href=\"/schueler\">Teilnehmer</a></nav>\n<main>\n";
}

// Does by hand what the macro of the same name does. klasse is escaped as well, because the macro
// outputs it as an expression.
void zelle(std::string& s, std::string_view wert, std::string_view klasse) {
  s += "<td";
  if (!klasse.empty()) {
    s += " class=\"";
    maskiere(s, klasse);
    s += '"';
  }
  s += '>';
  maskiere(s, wert);
  s += "</td>";
}

// titel is only the heading from the included header and is escaped there: "Liste & Co" becomes
// "Liste &amp; Co". The page title is the fixed "Riegen" of the titel block.
std::string von_hand_mit_makros(const std::vector<Zeile>& zeilen, std::string_view titel, std::string_view version) {
  std::string s;
  s.reserve(256 * 1024);
  kopf_der_seite(s, "Riegen");
  s += "<header><h1>";
  maskiere(s, titel);
  s += "</h1><p>";
  char puffer[32];
  s.append(puffer, std::to_chars(puffer, puffer + sizeof puffer, zeilen.size()).ptr);
  // Der Kopf endet mit einem Zeilenumbruch, den die Maschine wie jeden letzten fallen lässt.
  s += " Teilnehmer</p></header><table>\n<tbody>\n";
  for (const Zeile& z : zeilen) {
    s += "<tr id=\"s";
    s.append(puffer, std::to_chars(puffer, puffer + sizeof puffer, z.nummer).ptr);
    s += "\">";
    zelle(s, z.nachname, "");
    zelle(s, z.vorname, "vorname");
    zelle(s, z.klasse, "");
    const auto punkte = std::to_chars(puffer, puffer + sizeof puffer, z.punkte, std::chars_format::fixed, 1).ptr;
    // The view points into puffer, which the next row overwrites; zelle has copied the characters
    // into s by then.
    zelle(s, std::string_view(puffer, static_cast<std::size_t>(punkte - puffer)), "zahl");
    s += "</tr>\n";
  }
  s += "</tbody>\n</table>\n</main>\n<footer>Version ";
  maskiere(s, version);
  s += "</footer>\n</body>\n</html>";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  using schablone::Wert;
  schablone::Umgebung u;
  if (auto r = u.hinzufuegen("basis.html", Basis); !r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  // seite2.html comes last, after the base, header and macros it refers to.
  for (const auto& [name, quelle] : {std::pair{"seite.html", Seite}, std::pair{"kopf.html", Kopf},
                                      std::pair{"makros.html", Makros}, std::pair{"seite2.html", Seite2}}) {
    if (auto r = u.hinzufuegen(name, quelle); !r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
  }
  const auto zeilen = daten();
  schablone::Liste liste;
  for (const Zeile& z : zeilen) {
    schablone::Abbildung a{{"nummer", Wert(z.nummer)},   {"nachname", Wert(z.nachname)}, {"vorname", Wert(z.vorname)},
                           {"klasse", Wert(z.klasse)}, {"punkte", Wert(z.punkte)}};
    // The key is set only if there is a remark. In the other rows it is missing, and default('–')
    // in the template takes effect.
    if (z.hat_bemerkung) a.setze("bemerkung", Wert(z.bemerkung));
    liste.emplace_back(std::move(a));
  }
  const Wert kontext(schablone::Abbildung{
      {"schueler", Wert(std::move(liste))}, {"version", Wert("0.38.0")}, {"titel", Wert("Liste & Co")}});

  // Ziel der schlichten Seite: höchstens dreimal die Schleife. Jeder Makroaufruf
  // kostet einen Rahmen und das Binden seiner Argumente; die Seite mit sechs Aufrufen
  // je Zeile hält ihr Ziel, damit sie nicht unbemerkt langsamer wird.
  struct Seitenpaar {
    // hand is the expected output, built once for the comparison; von_hand builds it anew in each
    // measured round. ziel is the highest accepted ratio of engine to loop.
    const char* weg;
    const char* vorlage;
    std::string hand;
    std::function<std::string()> von_hand;
    double ziel;
  };
  Seitenpaar paare[] = {
      {"Vorlagen: Seite mit 2000 Zeilen", "seite.html", von_hand(zeilen, "0.38.0"),
       [&] { return von_hand(zeilen, "0.38.0"); }, 3.0},
      {"Vorlagen: 2000 Zeilen mit include, import und call", "seite2.html",
       von_hand_mit_makros(zeilen, "Liste & Co", "0.38.0"),
       [&] { return von_hand_mit_makros(zeilen, "Liste & Co", "0.38.0"); }, 30.0},
  };
  const int Runden = lauf.waehle(2, 300);
  for (const Seitenpaar& p : paare) {
    auto gerendert = u.rendere(p.vorlage, kontext);
    if (!gerendert) {
      std::fprintf(stderr, "%s\n", gerendert.error().text().c_str());
      return 1;
    }
    if (*gerendert != p.hand) {
      // Finds the first differing byte. If one output is the beginning of the other, the loop
      // stops at the shorter length and that side prints as empty.
      std::size_t i = 0;
      while (i < p.hand.size() && i < gerendert->size() && p.hand[i] == (*gerendert)[i]) ++i;
      std::fprintf(stderr, "%s: Ausgaben weichen ab ab Byte %zu:\nMaschine: %.80s\nHand:     %.80s\n", p.vorlage, i,
                   gerendert->c_str() + std::min(i, gerendert->size()), p.hand.c_str() + std::min(i, p.hand.size()));
      return 1;
    }
    // Collects the sizes of all outputs. As the sum is checked afterwards, the compiler cannot
    // drop the rendering as unused.
    std::size_t senke = 0;
    const double maschine = bench::median_mikrosekunden(
        [&] {
          // A new string with the same reserve as in the handwritten versions, so that both sides
          // pay equally for memory.
          std::string s;
          s.reserve(256 * 1024);
          (void)u.rendere(p.vorlage, kontext, s);
          senke += s.size();
        },
        Runden);
    const double hand = bench::median_mikrosekunden([&] { senke += p.von_hand().size(); }, Runden);
    if (senke == 0) return 1;
    std::printf("%s, %zu Bytes (Median aus %d Läufen)\n", p.weg, p.hand.size(), Runden);
    std::printf("Vorlagenmaschine:          %8.1f µs je Rendern\n", maschine);
    std::printf("Handgeschriebene Schleife: %8.1f µs\n", hand);
    bench::verhaeltnis_zeile(p.weg, maschine, hand, "µs", p.ziel);
  }
  return 0;
}
