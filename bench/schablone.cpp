// Rendert eine Seite, die eine Basisvorlage erweitert und 2000 Zeilen mit sechs
// Feldern ausgibt (maskiert, mit round und default), und vergleicht die Zeit mit
// einer handgeschriebenen Schleife, die dieselben Bytes erzeugt.

#include "plattform/schablone/schablone.hpp"

#include "bench/bench_hilfen.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* Basis =
    "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>{% block titel %}{% endblock %} – Liste</title>\n"
    "<link rel=\"stylesheet\" href=\"/static/css/base.css\">\n</head>\n<body>\n"
    "<nav><a href=\"/\">Start</a> <a href=\"/schueler\">Teilnehmer</a></nav>\n"
    "<main>{% block inhalt %}{% endblock %}</main>\n<footer>Version {{ version }}</footer>\n</body>\n</html>\n";

constexpr const char* Seite =
    "{% extends \"basis.html\" %}\n"
    "{% block titel %}Teilnehmer{% endblock %}\n"
    "{% block inhalt %}\n<table>\n<tbody>\n"
    "{% for s in schueler %}<tr><td>{{ s.nummer }}</td><td>{{ s.nachname }}</td><td>{{ s.vorname }}</td>"
    "<td>{{ s.klasse }}</td><td>{{ s.punkte|round(1) }}</td><td>{{ s.bemerkung|default('–') }}</td></tr>\n"
    "{% endfor %}</tbody>\n</table>\n{% endblock %}\n";

struct Zeile {
  long long nummer;
  std::string nachname, vorname, klasse;
  double punkte;
  bool hat_bemerkung;
  std::string bemerkung;
};

std::vector<Zeile> daten() {
  const char* nachnamen[] = {"Müller", "O'Brien", "Schmidt & Söhne", "<Klein>", "Weiß", "Nguyễn"};
  const char* vornamen[] = {"Anna", "Ben \"B\"", "Cem", "Dana", "Émile", "Fritz"};
  std::vector<Zeile> z;
  for (int i = 0; i < 2000; ++i) {
    z.push_back({i + 1, nachnamen[i % 6], vornamen[(i / 6) % 6], std::to_string(5 + i % 6) + "abc"[i % 3],
                 (i * 37 % 1000) / 7.0, i % 3 == 0, "Attest <" + std::to_string(i) + ">"});
  }
  return z;
}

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

std::string von_hand(const std::vector<Zeile>& zeilen, std::string_view version) {
  std::string s;
  s.reserve(256 * 1024);
  s += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n<title>Teilnehmer – Liste</title>\n"
       "<link rel=\"stylesheet\" href=\"/static/css/base.css\">\n</head>\n<body>\n"
       "<nav><a href=\"/\">Start</a> <a href=\"/schueler\">Teilnehmer</a></nav>\n<main>\n<table>\n<tbody>\n";
  char puffer[32];
  for (const Zeile& z : zeilen) {
    s += "<tr><td>";
    s.append(puffer, std::to_chars(puffer, puffer + sizeof puffer, z.nummer).ptr);
    s += "</td><td>";
    maskiere(s, z.nachname);
    s += "</td><td>";
    maskiere(s, z.vorname);
    s += "</td><td>";
    maskiere(s, z.klasse);
    s += "</td><td>";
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

template <class F>
double mikrosekunden(F f, int runden) {
  std::vector<double> zeiten;
  for (int i = 0; i < runden; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const auto b = std::chrono::steady_clock::now();
    zeiten.push_back(std::chrono::duration<double, std::micro>(b - a).count());
  }
  std::sort(zeiten.begin(), zeiten.end());
  return zeiten[zeiten.size() / 2];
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
  if (auto r = u.hinzufuegen("seite.html", Seite); !r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  const auto zeilen = daten();
  schablone::Liste liste;
  for (const Zeile& z : zeilen) {
    schablone::Abbildung a{{"nummer", Wert(z.nummer)},   {"nachname", Wert(z.nachname)}, {"vorname", Wert(z.vorname)},
                           {"klasse", Wert(z.klasse)}, {"punkte", Wert(z.punkte)}};
    if (z.hat_bemerkung) a.setze("bemerkung", Wert(z.bemerkung));
    liste.emplace_back(std::move(a));
  }
  const Wert kontext(schablone::Abbildung{{"schueler", Wert(std::move(liste))}, {"version", Wert("0.38.0")}});

  auto gerendert = u.rendere("seite.html", kontext);
  if (!gerendert) {
    std::fprintf(stderr, "%s\n", gerendert.error().text().c_str());
    return 1;
  }
  const std::string hand = von_hand(zeilen, "0.38.0");
  if (*gerendert != hand) {
    std::size_t i = 0;
    while (i < hand.size() && i < gerendert->size() && hand[i] == (*gerendert)[i]) ++i;
    std::fprintf(stderr, "Ausgaben weichen ab ab Byte %zu:\nMaschine: %.80s\nHand:     %.80s\n", i,
                 gerendert->c_str() + std::min(i, gerendert->size()), hand.c_str() + std::min(i, hand.size()));
    return 1;
  }

  const int Runden = lauf.waehle(2, 300);
  std::size_t senke = 0;
  const double maschine = mikrosekunden(
      [&] {
        std::string s;
        s.reserve(256 * 1024);
        (void)u.rendere("seite.html", kontext, s);
        senke += s.size();
      },
      Runden);
  const double von_hand_zeit = mikrosekunden([&] { senke += von_hand(zeilen, "0.38.0").size(); }, Runden);
  std::printf("Seite mit 2000 Zeilen, %zu Bytes (Median aus %d Läufen)\n", hand.size(), Runden);
  std::printf("Vorlagenmaschine:       %8.1f µs je Rendern\n", maschine);
  std::printf("Handgeschriebene Schleife: %5.1f µs\n", von_hand_zeit);
  std::printf("Verhältnis:             %8.2f\n", maschine / von_hand_zeit);
  bench::verhaeltnis_zeile("Vorlagen: Seite mit 2000 Zeilen", maschine, von_hand_zeit, "µs", 3.0);
  return senke == 0 ? 1 : 0;
}
