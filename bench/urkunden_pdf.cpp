// 2000 Urkunden gemischter Typen und Namen als ein PDF: einmal ueber
// rendere_urkunden (Layout lesen, Schriften laden, Glyphen mit Ersatzschrift
// suchen, Namen einpassen, Leistungsspalten messen), einmal als schlichte
// cairo-Schleife, die dieselben Glyphenlaeufe, Linien und Seitengroessen mit
// denselben Schriften zeichnet; deren Glyphen sind vor der Messung berechnet.
// Das Verhaeltnis ist der Aufschlag des Renderers ueber cairo. Dazu GET
// /urkunden/pdf/typ/teilnahme ueber echtes HTTP fuer eine Veranstaltung mit 2000
// Teilnehmern, gegen Auswertung plus Zeichnen derselben Zahl Urkunden allein. Zuletzt
// der Hauptrechner, waehrend 64 Schleifen von vier anderen Adressen 25 s lang dieselben
// Urkunden holen: das p99 seines GET / gegen die Grenze von 200 ms, und wie viele PDFs
// die Geraete in der Zeit bekamen, gegen mindestens 10 (Kurzlauf: 8 Schleifen, 1 s).

#include <sys/resource.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/auswertung.hpp"
#include "bench/bench_hilfen.hpp"
#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "kadu-daten/urkunden/layout.hpp"
#include "kadu-pdf/intern/layoutwerte.hpp"
#include "kadu-pdf/intern/schriftsatz.hpp"
#include "kadu-pdf/intern/urkunde.hpp"
#include "kadu-pdf/urkunden_pdf.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/testclient.hpp"

namespace {

using kadu_daten::JsonWert;
using kadu_pdf::UrkundenDatensatz;
namespace intern = kadu_pdf::intern;

// Runs the measurements one after another; a failed step ends the process with exit code 1. For
// the first, datensaetze supplies the records, vorbereiten turns them into positioned glyph runs
// outside the timing, and referenz draws these with plain cairo against the renderer. seite_messen
// then sets up an event of its own, times evaluation and drawing separately, and starts a server
// whose page is compared with their sum. The same server finally takes the load: device threads
// fetch PDFs while the calling thread times the start page, both up to one common end time.
[[noreturn]] void abbruch(const std::string& text) {
  std::fprintf(stderr, "urkunden-pdf-bench: %s\n", text.c_str());
  std::exit(1);
}

// Das eingebaute Layout, auf der Ehrenurkunde mit Klasse und Leistungen.
JsonWert layout() {
  JsonWert l = *kadu_daten::lies_json_text(kadu_daten::standardlayout());
  // Both fields have to be on, because vorbereiten draws class and results on every "ehren"
  // certificate without asking the layout.
  l["ehren"]["klasse"]["aktiv"] = true;
  l["ehren"]["leistungen"]["aktiv"] = true;
  return l;
}

// Everything follows from the index, so each run gets the same records. Type repeats every 3,
// first name every 8, and the surname moves on after 8 records. Index 17 gives "ehren", "Jonas
// Valentin", "Nowicki", class "10b" and 717 points.
std::vector<UrkundenDatensatz> datensaetze(std::size_t anzahl) {
  const char* vornamen[] = {"Ole", "Jonas Valentin", "Clara Luise Johanna", "Konrad Sebastian Johannes",
                            "Marie-Luise Henriette Katharina", "Ani", "Émile", "Gül"};
  const char* nachnamen[] = {"Sommerfeld", "Kessler", "Nowicki", "Bäcker-Lindqvist", "van den Bosch",
                             "Հովհաննիսյան", "Öztürk", "Oberhuber-Schwarzenberger-Lindqvist"};
  const char* typen[] = {"teilnahme", "sieger", "ehren"};
  std::vector<UrkundenDatensatz> liste;
  for (std::size_t i = 0; i < anzahl; ++i) {
    liste.push_back({.typ = typen[i % 3],
                     .vorname = vornamen[i % 8],
                     .nachname = nachnamen[(i / 8) % 8],
                     .klasse = std::to_string(5 + i % 6) + "b",
                     .leistungen = {"Sprint 50\u202Fm: 8,1\u202Fs", "Weitsprung: 3,95\u202Fm",
                                    "Ballwurf 80\u202Fg: 38,5\u202Fm"},
                     .alle_leistungen = {},
                     .punkte = static_cast<std::int64_t>(700 + i % 600)});
  }
  return liste;
}

// ---- Die Referenz: dieselben Laeufe, vorher berechnet ----

struct Lauf {
  // Nothing here references or releases the face; main keeps the Schriftsatz that handed it out
  // alive past the last drawing.
  cairo_font_face_t* schrift;
  double groesse;
  std::string text;
  std::vector<cairo_glyph_t> glyphen;
  // The byte counts must add up to the length of text and the glyph counts to the number of
  // glyphs, otherwise cairo rejects the run with an error status.
  std::vector<cairo_text_cluster_t> gruppen;
};

struct Seite {
  double breite_pt, hoehe_pt;
  std::vector<Lauf> laeufe;
  // Start and end point of a line as x1, y1, x2, y2, in points like the page size.
  std::vector<std::array<double, 4>> linien;
};

// Note the mixed units: x arrives in points, y in millimetres and is converted here. The advance
// keeps adding up across all runs of the text, so a piece in another font continues where the
// previous one stopped. With x = 100, size 12 and advances of 0.5 and 0.25 em, the glyphs start at
// 100 and 106 and a third at 109.
void laeufe_anhaengen(Seite& seite, const intern::Schriftsatz& schriften, std::string_view text, bool fett,
                      double x_pt, double y_mm, double groesse) {
  double em = 0;
  for (const auto& lauf : schriften.glyphenlauf(text, fett)) {
    Lauf l{schriften.cairo_schrift(fett, lauf.ersatz), groesse, lauf.text, {}, {}};
    for (const auto& g : lauf.glyphen) {
      l.glyphen.push_back({g.id, x_pt + groesse * em, intern::pt(y_mm)});
      // One cluster per glyph, with the number of UTF-8 bytes it stands for, which ties the drawn
      // glyphs to the text stored in the PDF.
      l.gruppen.push_back({static_cast<int>(g.byte_laenge), 1});
      em += g.vorschub_em;
    }
    seite.laeufe.push_back(std::move(l));
  }
}

// Dieselben Texte wie der Renderer: der gedruckte Name in seiner Endgroesse.
std::vector<Seite> vorbereiten(const JsonWert& layout, const std::vector<UrkundenDatensatz>& liste,
                               const intern::Schriftsatz& schriften) {
  std::vector<Seite> seiten;
  for (const auto& u : liste) {
    // Points into the layout passed in. The finished pages keep only numbers, text and font faces,
    // so they do not depend on it.
    const JsonWert* typ = intern::typobjekt(&layout, u.typ);
    const auto groesse = intern::seitengroesse(typ);
    Seite s{intern::pt(groesse.breite_mm), intern::pt(groesse.hoehe_mm), {}, {}};
    const auto feld = [&](const char* name, std::string_view text, bool fett) {
      const JsonWert* el = intern::element(typ, name);
      // Only x is converted here, since laeufe_anhaengen converts y itself; converting both would
      // scale y twice.
      laeufe_anhaengen(s, schriften, text, fett, intern::pt(intern::zahl(el, "x")), intern::zahl(el, "y"),
                       intern::zahl(el, "groesse"));
    };
    // Year here, and organiser with date further down, are written out by hand and must match the
    // input that main gives the renderer, or the two sides draw different texts.
    feld("jahr", "26", false);
    feld("punkte", std::to_string(u.punkte), true);
    const JsonWert* name = intern::element(typ, "name");
    const double x = intern::zahl(name, "x");
    // The name may be as wide as its field, but no wider than twice the distance from x to the
    // nearer page edge less 5 mm. On a 210 mm page with a 180 mm field, x = 105 leaves 180 mm,
    // while x = 60 leaves 2 * 55 = 110 mm.
    const double grenze = intern::pt(std::min(intern::zahl(name, "breite_mm"),
                                              2 * std::min(x - 5, groesse.breite_mm - 5 - x)));
    std::string voll = u.vorname + " " + u.nachname;
    double g = intern::zahl(name, "groesse");
    // Shortening comes before shrinking: a full name that fits keeps its text and size, and one
    // that is too wide is first replaced by its shortened form at the same size.
    if (schriften.textbreite(voll, true, g) > grenze) {
      voll = intern::gekuerzter_name(u.vorname, u.nachname);
      // Width at size 1, so that multiplying by g gives the width at any size. With a limit of 400
      // and g = 40, a width of 9 gives 360 and keeps the size, while 12 gives 480 and needs a
      // smaller one.
      const double em = schriften.textbreite(voll, true, 1);
      if (g * em > grenze) g = intern::namensgroesse(g, em, grenze);
    }
    laeufe_anhaengen(s, schriften, voll, true, intern::pt(intern::zahl(name, "x")), intern::zahl(name, "y"), g);
    feld("veranstalter_datum", "Velmar für Sport, 18.06.2026", false);
    if (u.typ == "ehren") {
      feld("klasse", u.klasse, false);
      // Beschriftung, Wert und Einheit einzeln wie im Renderer.
      const JsonWert* el = intern::element(typ, "leistungen");
      const double x0 = intern::pt(intern::zahl(el, "x"));
      for (std::size_t i = 0; i < u.leistungen.size(); ++i) {
        const std::string_view zeile = u.leistungen[i];
        const std::size_t trenner = zeile.find(": ");
        const std::string_view rest = zeile.substr(trenner + 2);
        const std::size_t schmal = rest.find("\u202F");
        // Each further result moves y by 5.3 mm: the third one lies at the y of the field minus
        // 10.6.
        const double y = intern::zahl(el, "y") - 5.3 * static_cast<double>(i);
        laeufe_anhaengen(s, schriften, std::string(zeile.substr(0, trenner)) + ":", false, x0, y, 12);
        laeufe_anhaengen(s, schriften, rest.substr(0, schmal), false, x0 + 100, y, 12);
        // Skips 3 bytes because U+202F takes three bytes in UTF-8; a smaller step would leave a
        // broken character in front of the unit.
        laeufe_anhaengen(s, schriften, rest.substr(schmal + 3), false, x0 + 130, y, 12);
      }
      laeufe_anhaengen(s, schriften, "Leistungen:", false, x0, 160, 12);
    }
    // Both lines are added for every certificate type, not just for "ehren".
    for (const char* linie : {"streichung_geraetturnen", "streichung_schwimmen"}) {
      const JsonWert* el = intern::element(typ, linie);
      const double y = intern::pt(intern::zahl(el, "y"));
      s.linien.push_back({intern::pt(intern::zahl(el, "x1")), y, intern::pt(intern::zahl(el, "x2")), y});
    }
    seiten.push_back(std::move(s));
  }
  return seiten;
}

// cairo hands over the PDF in pieces, in order. The explicit length matters, since the data is
// binary and may contain zero bytes.
cairo_status_t anhaengen(void* ziel, const unsigned char* daten, unsigned int laenge) {
  static_cast<std::string*>(ziel)->append(reinterpret_cast<const char*>(daten), laenge);
  return CAIRO_STATUS_SUCCESS;
}

std::string referenz(const std::vector<Seite>& seiten) {
  std::string bytes;
  // The size of 1 by 1 is only a start value, replaced for each page. bytes is the target of the
  // stream and has to exist until the surface is finished.
  cairo_surface_t* flaeche = cairo_pdf_surface_create_for_stream(anhaengen, &bytes, 1, 1);
  cairo_t* cr = cairo_create(flaeche);
  for (const auto& s : seiten) {
    // Has to come before anything is drawn on the page, because cairo applies a new size only to a
    // page that is still empty.
    cairo_pdf_surface_set_size(flaeche, s.breite_pt, s.hoehe_pt);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.1);
    for (const auto& l : s.linien) {
      cairo_move_to(cr, l[0], l[1]);
      cairo_line_to(cr, l[2], l[3]);
      cairo_stroke(cr);
    }
    for (const auto& lauf : s.laeufe) {
      cairo_set_font_face(cr, lauf.schrift);
      cairo_set_font_size(cr, lauf.groesse);
      cairo_show_text_glyphs(cr, lauf.text.data(), static_cast<int>(lauf.text.size()), lauf.glyphen.data(),
                             static_cast<int>(lauf.glyphen.size()), lauf.gruppen.data(),
                             static_cast<int>(lauf.gruppen.size()), cairo_text_cluster_flags_t{});
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes the rest of the document through the callback, so bytes is complete only from
  // here on. The status is read afterwards to catch errors from this last step as well, and before
  // the surface is released.
  cairo_surface_finish(flaeche);
  if (cairo_surface_status(flaeche) != CAIRO_STATUS_SUCCESS) abbruch("Referenz: cairo-Fehler");
  cairo_surface_destroy(flaeche);
  return bytes;
}

double spitzenspeicher_mib() {
  rusage nutzung{};
  ::getrusage(RUSAGE_SELF, &nutzung);
  // Linux reports ru_maxrss in KiB, hence the division. It is the peak of the whole process so far
  // and never falls again.
  return static_cast<double>(nutzung.ru_maxrss) / 1024.0;
}

using Messuhr = std::chrono::steady_clock;

double millisekunden(Messuhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Das p-Quantil der Zeiten in Millisekunden.
double quantil(std::vector<double> zeiten, double p) {
  if (zeiten.empty()) return 0;
  std::sort(zeiten.begin(), zeiten.end());
  // Rounds to the nearest rank: 100 values at p = 0.99 give 98.51, so index 98, the second
  // largest. With 20 values the same p already picks the largest. An empty list yields 0.
  const auto i = static_cast<std::size_t>(p * static_cast<double>(zeiten.size() - 1) + 0.5);
  return zeiten[std::min(i, zeiten.size() - 1)];
}

// GET / des Hauptrechners alle 50 ms, bis `ende`; die Zeiten in Millisekunden.
std::vector<double> hauptrechner_messen(std::uint16_t port, Messuhr::time_point ende) {
  const std::string anfrage = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<double> zeiten;
  // A single connection is kept for all requests, so the times do not contain a new connection
  // setup each round.
  testclient::Verbindung verbindung(port);
  while (Messuhr::now() < ende) {
    const auto start = Messuhr::now();
    verbindung.senden(anfrage);
    const auto a = verbindung.lesen();
    if (a.status != 200) abbruch("GET / des Hauptrechners: Status " + std::to_string(a.status));
    // Taken once the answer has been read and before the pause, so the 50 ms do not count. The end
    // time is checked only before a request; the last one may finish later.
    zeiten.push_back(millisekunden(Messuhr::now() - start));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return zeiten;
}

// Schleifen anderer Geraete auf gehaltenen Verbindungen, so schnell sie koennen: jede
// Antwort ist ein PDF oder das 503 ueber der Grenze schwerer Anfragen.
void geraete_pdf_schleifen(std::uint16_t port, int schleifen, Messuhr::time_point ende) {
  std::atomic<long> pdfs{0};
  std::atomic<long> abgewiesen{0};
  std::vector<std::thread> geraete;
  const std::string anfrage =
      "GET /urkunden/pdf/typ/teilnahme HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (int i = 0; i < schleifen; ++i) {
    // Only i is copied, because the loop goes on changing it. The other captured locals stay
    // valid, since all threads are joined before this function returns.
    geraete.emplace_back([&, i] {
      const std::string quelle = "127.0.0." + std::to_string(2 + i % 4);
      auto verbindung = std::make_unique<testclient::Verbindung>(port, quelle.c_str());
      while (Messuhr::now() < ende) {
        verbindung->senden(anfrage);
        const auto a = verbindung->lesen();
        if (a.status == 200) {
          ++pdfs;
        } else if (a.status == 503) {
          ++abgewiesen;
        } else {
          abbruch("Geraete-PDF: Status " + std::to_string(a.status));
        }
        // When the answer announces the end of the connection, the next request needs a new one,
        // from the same source address.
        if (a.feld("connection") == "close") verbindung = std::make_unique<testclient::Verbindung>(port, quelle.c_str());
      }
    });
  }
  const auto start = Messuhr::now();
  // Runs in the calling thread while the device loops are working, and returns only after the end
  // time; joining earlier would leave the start page to be measured without load.
  const auto zeiten = hauptrechner_messen(port, ende);
  for (auto& g : geraete) g.join();
  // Measured after the join, so PDFs that arrive after the end time are counted together with the
  // time they took.
  const double sekunden = millisekunden(Messuhr::now() - start) / 1000;
  const double p99 = quantil(zeiten, 0.99);
  std::printf("  %d Geraete-Schleifen von 4 Adressen, %.1f s: %ld PDFs, %ld mal 503; GET / des Hauptrechners "
              "%zu mal, p50 %.1f ms, p99 %.1f ms, hoechstens %.1f ms\n",
              schleifen, sekunden, pdfs.load(), abgewiesen.load(), zeiten.size(), quantil(zeiten, 0.5), p99,
              quantil(zeiten, 1.0));
  bench::verhaeltnis_zeile("GET / des Hauptrechners p99 bei " + std::to_string(schleifen) + " Geraete-PDF-Schleifen",
                           p99, 200, "ms", 1.0);
  bench::verhaeltnis_zeile("Geraete-PDFs je 25 s bei " + std::to_string(schleifen) + " Schleifen",
                           static_cast<double>(pdfs.load()) * 25 / sekunden, 10, "PDFs", 1.0,
                           bench::Richtung::Mindestens);
}

// Die Seite der Teilnahmeurkunden ueber HTTP gegen Auswertung und Zeichnen allein.
void seite_messen(std::size_t anzahl, int runden, int schleifen, std::chrono::milliseconds last_dauer) {
  auto v = bench::neue_veranstaltung(static_cast<int>(anzahl));
  const kadu_kern::Wertungsmodus modus{.sprint_messgenauigkeit = "zehntel"};
  std::size_t teilnahme = 0;
  double auswertung = 0;
  {
    auto db = bench::pruefe(kadu_daten::oeffne_datenbank(v->pfade.datenbank, bench::Schluessel), "oeffnen");
    auswertung = bench::median_mikrosekunden(
        [&] {
          const auto a = bench::pruefe(kadu_daten::werte_veranstaltung_aus(db, v->grundlage(modus)), "auswertung");
          // Counts only the participants graded as "teilnahme", because the route requested later
          // prints just these and the drawing comparison needs the same number.
          teilnahme = static_cast<std::size_t>(std::ranges::count(a.auswertung.eingestuft,
                                                                  kadu_kern::Urkundentyp::teilnahme,
                                                                  &kadu_kern::Einstufung::urkundentyp));
        },
        runden);
  }
  if (teilnahme == 0) abbruch("keine Teilnahmeurkunde");
  auto liste = datensaetze(teilnahme);
  // datensaetze mixes three types; here all records must be of the type that the route delivers.
  for (auto& d : liste) d.typ = "teilnahme";
  kadu_pdf::UrkundenPdfEingabe eingabe{.layout = std::make_shared<const JsonWert>(
                                           kadu_daten::lade_urkunden_layout(v->pfade.urkunden_layout)),
                                       .veranstalter = "Velmar für Sport",
                                       .datum = "14.06.2026",
                                       .jahr = "26",
                                       .schulstempel = std::nullopt,
                                       .unterschrift = std::nullopt};
  const double zeichnen = bench::median_mikrosekunden(
      [&] {
        if (!kadu_pdf::rendere_urkunden(eingabe, liste)) abbruch("rendere_urkunden");
      },
      runden);

  // Andere Geraete duerfen herein, wie an einem Sportfest.
  if (!kadu_daten::schreibe_netzwerk_zugriff(v->ordner, true)) abbruch("netzwerk_zugriff.json");
  kadu_server::SchluesselAngaben angaben{.schluessel = bench::Schluessel,
                                         .schluesseldatei = v->ordner / ".db_schluessel",
                                         .fehlende_schluesseldatei = {},
                                         .aus_umgebung = false};
  auto zustand = kadu_server::baue_zustand(v->ablage, angaben, kadu_server::seiten::routentabelle());
  // Port 0 lets the operating system pick a free port, which is read back below for the requests.
  auto server = kadu_server::Server::starten(0, zustand);
  if (!server) abbruch("Server: " + server.error().message());
  const auto port = (*server)->port();
  const std::string anfrage = "GET /urkunden/pdf/typ/teilnahme HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  const double seite = bench::median_mikrosekunden(
      [&] {
        const auto a = testclient::anfrage(port, anfrage);
        if (a.status != 200) abbruch("GET /urkunden/pdf/typ/teilnahme: Status " + std::to_string(a.status));
      },
      runden);
  std::printf("  GET /urkunden/pdf/typ/teilnahme: %zu Teilnahmeurkunden aus %zu Teilnehmern, %.3f ms "
              "(Auswertung %.3f ms, Zeichnen %.3f ms)\n",
              teilnahme, anzahl, seite / 1000, auswertung / 1000, zeichnen / 1000);
  bench::verhaeltnis_zeile("GET /urkunden/pdf/typ/teilnahme (" + std::to_string(anzahl) + " Teilnehmer)",
                           seite / 1000, (auswertung + zeichnen) / 1000, "ms", 1.5);

  // Comparison value without load. With the 50 ms pauses, one second yields at most 20 requests,
  // so this p99 is simply the slowest of them.
  const auto ruhig = hauptrechner_messen(port, Messuhr::now() + std::chrono::seconds(1));
  std::printf("  GET / des Hauptrechners ohne Geraete: p50 %.1f ms, p99 %.1f ms\n", quantil(ruhig, 0.5),
              quantil(ruhig, 0.99));
  // The end time is computed only here, so the quiet measurement before it does not shorten the
  // load phase.
  geraete_pdf_schleifen(port, schleifen, Messuhr::now() + last_dauer);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  const std::size_t anzahl = lauf.waehle<std::size_t>(20, 2000);
  const int runden = lauf.waehle(1, 5);

  kadu_pdf::UrkundenPdfEingabe eingabe{.layout = std::make_shared<const JsonWert>(layout()),
                                      .veranstalter = "Velmar für Sport",
                                      .datum = "18.06.2026",
                                      .jahr = "26",
                                      .schulstempel = std::nullopt,
                                      .unterschrift = std::nullopt};
  const auto liste = datensaetze(anzahl);
  std::printf("Urkunden-PDF: %zu Urkunden (Teilnahme, Sieger, Ehren mit Klasse und Leistungen), %d Runden\n", anzahl,
              runden);

  std::size_t wir_bytes = 0;
  const double wir = bench::median_mikrosekunden(
      [&] {
        auto pdf = kadu_pdf::rendere_urkunden(eingabe, liste);
        if (!pdf) abbruch(pdf.error().diagnose());
        wir_bytes = pdf->size();
      },
      runden);
  // Must be read before the reference is prepared and drawn, because the peak would then include
  // their memory too.
  const double speicher = spitzenspeicher_mib();

  auto schriften = intern::Schriftsatz::laden("liberation-sans");
  if (!schriften) abbruch(schriften.error().diagnose());
  // Uses the same layout object as the renderer, and stays outside the timing so that the
  // reference measures drawing alone.
  const auto seiten = vorbereiten(*eingabe.layout, liste, *schriften);
  std::size_t referenz_bytes = 0;
  const double ref = bench::median_mikrosekunden([&] { referenz_bytes = referenz(seiten).size(); }, runden);

  std::printf("  PDF-Groesse: %zu Bytes (Referenz %zu Bytes), %.1f Bytes je Urkunde\n", wir_bytes, referenz_bytes,
              static_cast<double>(wir_bytes) / static_cast<double>(anzahl));
  std::printf("  Spitzenspeicher nach dem Renderer: %.1f MiB\n", speicher);
  bench::verhaeltnis_zeile("urkunden_pdf " + std::to_string(anzahl) + " Urkunden", wir / 1000, ref / 1000, "ms", 2.0);
  seite_messen(anzahl, runden, lauf.waehle(8, 64),
               lauf.waehle(std::chrono::milliseconds(1000), std::chrono::milliseconds(25'000)));
  return 0;
}
