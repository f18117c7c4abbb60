/*
 * Drives the import pages from a test the way a browser would: a list is uploaded as multipart to
 * the analysis path, the form in the returned HTML is read back into name/value pairs, and a test
 * alters single pairs before posting them to the import or correction path. The fixture creates
 * one event before the test body runs. Afterwards it looks past the server, straight at the upload
 * stash on disk and the participant table.
 */
#pragma once

// Gemeinsames der Importtests: Upload ueber echtes multipart, die Zwischenablage im
// Datenordner, und das Formular einer Seite so, wie ein Browser es senden wuerde.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-server/seiten/tests/veranstaltung_hilfen.hpp"
#include "testhilfen/ordner.hpp"

namespace import_test {

namespace fs = std::filesystem;

inline constexpr std::string_view AnalysePfad = "/veranstaltung/schueler-import/analyse";
inline constexpr std::string_view ImportPfad = "/veranstaltung/schueler-import/importieren";
inline constexpr std::string_view KorrekturPfad = "/veranstaltung/schueler-import/zeilen-korrigieren";
inline constexpr std::string_view Abschnitt = "/veranstaltung#schueler-import-section";

inline testclient::Antwort hochladen(testclient::Seitenclient& client, const std::string& dateiname,
                                     const std::string& inhalt) {
  return client.post_multipart(std::string(AnalysePfad), {}, {{"schueler_datei", dateiname, inhalt}});
}

// "&amp;" stands last on purpose. The text "&amp;lt;" becomes "&lt;" and stays that way; if the
// ampersand were decoded first, the next pass would turn it into "<".
inline std::string html_dekodieren(std::string text) {
  static const std::pair<std::string_view, std::string_view> Entitaeten[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#34;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&amp;", "&"}};
  for (const auto& [entitaet, zeichen] : Entitaeten) {
    for (std::size_t pos; (pos = text.find(entitaet)) != std::string::npos;) text.replace(pos, entitaet.size(), zeichen);
  }
  return text;
}

// Wie die Vorlagen Text in HTML schreiben.
inline std::string html_maskiert(std::string_view text) {
  std::string aus;
  for (const char c : text) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      // Quotes use the numeric references because the result is searched for byte for byte in the
      // page; "&quot;" would mean the same to a browser but would not be found.
      case '"': aus += "&#34;"; break;
      case '\'': aus += "&#39;"; break;
      default: aus += c;
    }
  }
  return aus;
}

// Die Felder des Formulars mit dieser Aktion, wie ein Browser sie sendet: Eingaben mit
// Namen (Radios nur angekreuzt), Auswahllisten mit ihrer gewaehlten Option.
inline testclient::Paare formular_von(const std::string& html, std::string_view aktion) {
  const auto anfang = html.find("action=\"" + std::string(aktion) + "\"");
  EXPECT_NE(anfang, std::string::npos) << "kein Formular nach " << aktion;
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded above
  // and an empty list is returned here, before npos reaches substr.
  if (anfang == std::string::npos) return {};
  const std::string formular = html.substr(anfang, html.find("</form>", anfang) - anfang);
  static const std::regex eingabe(R"re(<input\b([^>]*)>)re");
  static const std::regex auswahl(R"re(<select\b([^>]*)>([\s\S]*?)</select>)re");
  // The value part is optional so that a bare attribute such as checked matches too, with an empty
  // second group.
  static const std::regex attribut(R"re(([a-z-]+)(?:="([^"]*)")?)re");
  static const std::regex option(R"re(<option value="([^"]*)"[^>]*\bselected\b)re");
  struct Attribute {
    std::string name, wert, typ;
    bool angekreuzt = false;
  };
  auto lies = [&](const std::string& text) {
    Attribute at;
    for (auto a = std::sregex_iterator(text.begin(), text.end(), attribut); a != std::sregex_iterator(); ++a) {
      const std::string n = (*a)[1];
      if (n == "name") at.name = html_dekodieren((*a)[2]);
      if (n == "value") at.wert = html_dekodieren((*a)[2]);
      if (n == "type") at.typ = (*a)[2];
      if (n == "checked") at.angekreuzt = true;
    }
    return at;
  };
  testclient::Paare paare;
  for (auto e = std::sregex_iterator(formular.begin(), formular.end(), eingabe); e != std::sregex_iterator(); ++e) {
    const Attribute at = lies((*e)[1]);
    if (at.name.empty() || (at.typ == "radio" && !at.angekreuzt)) continue;
    paare.emplace_back(at.name, at.wert);
  }
  // Selects are collected in a second pass, so their pairs follow those of the inputs whatever
  // their place in the form.
  for (auto e = std::sregex_iterator(formular.begin(), formular.end(), auswahl); e != std::sregex_iterator(); ++e) {
    const Attribute at = lies((*e)[1]);
    const std::string optionen = (*e)[2];
    std::smatch gewaehlt;
    paare.emplace_back(at.name, std::regex_search(optionen, gewaehlt, option) ? html_dekodieren(gewaehlt[1]) : "");
  }
  return paare;
}

// Overwrites the first pair of that name in place, or appends one if the form had none. A second
// pair of the same name would keep its old value.
inline void setze(testclient::Paare& paare, const std::string& name, const std::string& wert) {
  for (auto& [n, w] : paare) {
    if (n == name) {
      w = wert;
      return;
    }
  }
  paare.emplace_back(name, wert);
}

class Importseiten : public veranstaltung_test::Veranstaltungsseiten {
 protected:
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}}, rahmen_test::SchluesselA);
  }
  fs::path ablageordner() const { return ordner() / "import-zwischenablage"; }
  std::vector<std::string> abgelegt() const {
    // Before a first upload the folder may not exist; that counts as an empty stash.
    return fs::exists(ablageordner()) ? testhilfen::dateinamen(ablageordner()) : std::vector<std::string>{};
  }
  // Die Teilnehmer als "vorname nachname klasse geschlecht jahr divers klasse nummer".
  std::vector<std::string> teilnehmer() {
    std::vector<std::string> zeilen;
    auto db = kadu_daten::oeffne_datenbank(datenbank(id_), rahmen_test::SchluesselA);
    EXPECT_TRUE(db) << db.error().text();
    if (!db) return zeilen;
    // In SQL one NULL operand makes a whole || chain NULL, so the nullable columns get a
    // placeholder. A row without a class or limit reads "Ada Muster 5a W 2015 0 - 0 NULL". Sorting
    // by id lets tests compare the list in insertion order.
    auto abfrage = db->bereite_vor(
        "SELECT vorname || ' ' || nachname || ' ' || klasse || ' ' || geschlecht || ' ' || geburtsjahr || ' ' || "
        "divers || ' ' || COALESCE(behinderungsklasse, '-') || ' ' || nummer || ' ' || "
        "COALESCE(nur_zwei_disziplinen_moeglich, 'NULL') FROM schueler ORDER BY id");
    EXPECT_TRUE(abfrage) << abfrage.error().text();
    while (abfrage && abfrage->schritt().value_or(false)) zeilen.emplace_back(abfrage->roh_text(0));
    return zeilen;
  }

  std::string id_;
};

}  // namespace import_test
