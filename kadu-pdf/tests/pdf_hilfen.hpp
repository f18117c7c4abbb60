#pragma once

// Gemeinsames der PDF-Tests: Layouts aus kurzem JSON-Text und die Pruefung der
// erzeugten Dokumente mit den Werkzeugen von poppler-utils.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-pdf/urkunden_pdf.hpp"
#include "testhilfen/ordner.hpp"

namespace pdf_test {

namespace fs = std::filesystem;

inline std::shared_ptr<const kadu_daten::JsonWert> layout(std::string_view json) {
  return std::make_shared<const kadu_daten::JsonWert>(kadu_daten::JsonWert::parse(json));
}

inline kadu_pdf::UrkundenPdfEingabe eingabe(std::string_view layout_json) {
  return {.layout = layout(layout_json), .veranstalter = "Velmar für Sport", .datum = "18.06.2026", .jahr = "26", .schulstempel = {}, .unterschrift = {}};
}

// Ausgabe eines Befehls; die Pfade kommen aus dem eigenen temporaeren Ordner.
inline std::string ausgabe(const std::string& befehl) {
  std::string text;
  FILE* rohr = ::popen((befehl + " 2>&1").c_str(), "r");
  if (rohr == nullptr) return text;
  char puffer[4096];
  while (std::size_t n = std::fread(puffer, 1, sizeof puffer, rohr)) text.append(puffer, n);
  const int status = ::pclose(rohr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << befehl << "\n" << text;
  return text;
}

// U+202F wie ein Leerzeichen, damit Vergleiche lesbar bleiben.
inline std::string normalisiert(std::string text) {
  for (std::size_t pos; (pos = text.find("\u202F")) != std::string::npos;) text.replace(pos, 3, " ");
  return text;
}

inline bool enthaelt(std::string_view text, std::string_view teil) { return text.find(teil) != std::string_view::npos; }

// Ein Bild der Seite als RGB-Pixel (PPM von pdftoppm).
struct Seitenbild {
  int dpi = 72;
  int x0 = 0, y0 = 0;  // linke obere Ecke des Ausschnitts in Pixeln der Seite
  int breite = 0;
  int hoehe = 0;
  std::string rgb;
  // Die Farbe an einer Stelle in PDF-Punkt (oben links, y nach unten).
  std::array<int, 3> farbe(double x_pt, double y_pt) const {
    const int x = static_cast<int>(x_pt * dpi / 72.0) - x0;
    const int y = static_cast<int>(y_pt * dpi / 72.0) - y0;
    if (x < 0 || y < 0 || x >= breite || y >= hoehe) return {-1, -1, -1};
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(breite) + static_cast<std::size_t>(x)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

// Ein Wort aus pdftotext -bbox, Rahmen in Punkt.
struct Wort {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

inline std::vector<Wort> woerter_aus(std::string_view html) {
  std::vector<Wort> liste;
  for (std::size_t pos = 0; (pos = html.find("<word ", pos)) != std::string_view::npos;) {
    Wort w;
    const std::size_t ende_kopf = html.find('>', pos);
    const std::size_t ende = html.find("</word>", ende_kopf);
    std::sscanf(std::string(html.substr(pos, ende_kopf - pos)).c_str(),
                "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.x_min, &w.y_min, &w.x_max,
                &w.y_max);
    w.text = html.substr(ende_kopf + 1, ende - ende_kopf - 1);
    liste.push_back(std::move(w));
    pos = ende;
  }
  return liste;
}

// Farben nach dem Rastern: Farbumrechnung und Kantenglaettung verschieben sie um wenige Stufen.
inline bool nahe(const std::array<int, 3>& ist, const std::array<int, 3>& soll, int spiel = 4) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(ist[i] - soll[i]) > spiel) return false;
  }
  return true;
}

class PdfTest : public testhilfen::TempOrdner {
 protected:
  fs::path speichern(const std::string& pdf, const std::string& name = "urkunden.pdf") {
    const fs::path pfad = ordner() / name;
    testhilfen::schreibe(pfad, pdf);
    return pfad;
  }
  std::string info(const std::string& pdf) {
    return ausgabe("pdfinfo -f 1 -l 1000 '" + speichern(pdf).string() + "'");
  }
  std::string schriften(const std::string& pdf) { return ausgabe("pdffonts '" + speichern(pdf).string() + "'"); }
  std::string text(const std::string& pdf) {
    return normalisiert(ausgabe("pdftotext -raw '" + speichern(pdf).string() + "' -"));
  }
  // Die Woerter der Seiten mit ihren Rahmen.
  std::vector<Wort> woerter(const std::string& pdf) {
    const fs::path pfad = speichern(pdf);
    ausgabe("pdftotext -bbox '" + pfad.string() + "' '" + (ordner() / "rahmen.html").string() + "'");
    return woerter_aus(normalisiert(testhilfen::lies(ordner() / "rahmen.html")));
  }
  // Die erste Seite gerastert; auf Wunsch nur ein Ausschnitt (x, y, Breite, Hoehe in Punkt).
  Seitenbild bild(const std::string& pdf, int dpi, std::array<double, 4> ausschnitt = {}) {
    const fs::path pfad = speichern(pdf);
    const fs::path ziel = ordner() / "seite";
    Seitenbild b;
    b.dpi = dpi;
    std::string befehl = "pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile";
    if (ausschnitt[2] > 0) {
      const auto px = [&](double p) { return static_cast<int>(p * dpi / 72.0); };
      b.x0 = px(ausschnitt[0]);
      b.y0 = px(ausschnitt[1]);
      befehl += " -x " + std::to_string(b.x0) + " -y " + std::to_string(b.y0) + " -W " +
                std::to_string(px(ausschnitt[2])) + " -H " + std::to_string(px(ausschnitt[3]));
    }
    ausgabe(befehl + " '" + pfad.string() + "' '" + ziel.string() + "'");
    const std::string ppm = testhilfen::lies(ziel.string() + ".ppm");
    int maximal = 0;
    int gelesen = 0;
    std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &b.breite, &b.hoehe, &maximal, &gelesen);
    b.rgb = ppm.substr(static_cast<std::size_t>(gelesen) + 1);
    return b;
  }
};

}  // namespace pdf_test
