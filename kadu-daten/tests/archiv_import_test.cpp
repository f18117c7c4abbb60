#include "kadu-daten/sicherung/archiv_import.hpp"

#include "sicherung_hilfen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "plattform/zip/zip_archiv.hpp"

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;
using kadu_test::SchluesselA;

std::string zip_aus(const std::vector<std::pair<std::string, std::string>>& eintraege) {
  auto schreiber = zip_archiv::ZipSchreiber::neu().value();
  for (const auto& [name, inhalt] : eintraege) EXPECT_TRUE(schreiber.fuege_hinzu(name, inhalt));
  return schreiber.abschliessen().value();
}

// Alle Dateien unter einem Ordner, relativ zu ihm.
std::set<std::string> baum(const fs::path& ordner) {
  std::set<std::string> namen;
  for (const auto& e : fs::recursive_directory_iterator(ordner)) namen.insert(fs::relative(e.path(), ordner).string());
  return namen;
}

class ArchivImport : public kadu_test::MitDatenordner {
 protected:
  std::vector<std::string> ids() {
    std::vector<std::string> ergebnis;
    const auto liste = liste_veranstaltungen(ablage()).value();
    for (const auto& e : liste) ergebnis.push_back(e["id"].get<std::string>());
    std::sort(ergebnis.begin(), ergebnis.end());
    return ergebnis;
  }
  // Die Sicherung einer Veranstaltung "Sportfest" mit Daten, Layout, Bildern und Einstellungen.
  std::string sportfest_archiv() {
    const std::string id = lege_an("Sportfest");
    const auto p = pfade(id);
    lege_datenbank_an(p.datenbank, SchluesselA);
    JsonWert einstellungen = lies_json(p.konfiguration).value();
    einstellungen["wettkampfjahr"] = "2025";
    einstellungen["sprint_messgenauigkeit"] = "hundertstel";
    EXPECT_TRUE(schreibe_json(p.konfiguration, einstellungen));
    schreibe(p.urkunden_layout, "{\"layout\": 1}");
    schreibe(p.schulstempel, "stempel");
    schreibe(p.unterschrift, "unterschrift");
    return schreibe_sicherungszip(ablage(), id).value();
  }
};

TEST_F(ArchivImport, SicherungWirdNeueVeranstaltungMitDenselbenDaten) {
  const std::string zip = sportfest_archiv();
  auto eintrag = importiere_sicherung(ablage(), zip, std::nullopt);
  ASSERT_TRUE(eintrag) << eintrag.error().text();
  EXPECT_EQ((*eintrag)["id"], "sportfest-2");
  EXPECT_EQ((*eintrag)["name"], "Sportfest");

  const auto alt = pfade("sportfest");
  const auto neu = pfade("sportfest-2");
  EXPECT_EQ(vornamen(neu.datenbank, SchluesselA), "Zoe,Ben,Ada,");
  for (auto datei : {&VeranstaltungsPfade::urkunden_layout, &VeranstaltungsPfade::schulstempel,
                     &VeranstaltungsPfade::unterschrift}) {
    EXPECT_EQ(lies(neu.*datei), lies(alt.*datei));
  }
  const JsonWert einstellungen = lies_json(neu.konfiguration).value();
  EXPECT_EQ(einstellungen["veranstaltungsname"], "Sportfest");
  EXPECT_EQ(einstellungen["wettkampfjahr"], "2025");
  EXPECT_EQ(einstellungen["sprint_messgenauigkeit"], "hundertstel");
  EXPECT_EQ(aktive_veranstaltung(ablage()).value(), "sportfest");  // die neue wird nicht aktiv
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(ArchivImport, KaputtesArchivLegtNichtsAn) {
  std::string zip = sportfest_archiv();
  kadu_test::verfaelsche_crc(zip, "kadu.db");
  const auto vorher = ids();
  for (const std::string& bytes : {zip, std::string("kein ZIP"), zip.substr(0, zip.size() - 30)}) {
    auto eintrag = importiere_sicherung(ablage(), bytes, std::nullopt);
    ASSERT_FALSE(eintrag);
    EXPECT_EQ(eintrag.error().text(), "Die hochgeladene Datei ist kein gültiges ZIP-Backup.");
  }
  EXPECT_EQ(ids(), vorher);
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(ArchivImport, EintragUeberDerGrenzeWirdAbgelehnt) {
  const std::string zip =
      zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"Bombe\"}"}, {"kadu.db", std::string(3 << 20, 'x')}});
  auto eintrag = importiere_sicherung(ablage(), zip, std::nullopt, 1 << 20);
  ASSERT_FALSE(eintrag);
  EXPECT_EQ(eintrag.error().text(), "Die hochgeladene Datei ist kein gültiges ZIP-Backup.");
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(ArchivImport, NurBekannteFlacheEintraegeWerdenGeschrieben) {
  const std::string zip = zip_aus({
      {"veranstaltung.json", "{\"veranstaltungsname\": \"Alt\", \"wettkampfjahr\": 2025, \"datum\": \"01.07.2025\"}"},
      {"../ausserhalb.txt", "x"},
      {"ordner/kadu.db", "x"},
      {"/absolut.txt", "x"},
      {"kadu.db/../../x", "x"},
  });
  auto eintrag = importiere_sicherung(ablage(), zip, "Neu");
  ASSERT_TRUE(eintrag) << eintrag.error().text();
  EXPECT_EQ((*eintrag)["id"], "neu");
  EXPECT_EQ((*eintrag)["datum"], "01.07.2025");
  const auto p = pfade("neu");
  EXPECT_FALSE(fs::exists(p.datenbank));
  const JsonWert einstellungen = lies_json(p.konfiguration).value();
  EXPECT_EQ(einstellungen["veranstaltungsname"], "Neu");
  EXPECT_EQ(einstellungen.value("wettkampfjahr", ""), "");  // eine Zahl wird nicht uebernommen
  EXPECT_EQ(baum(ordner()), (std::set<std::string>{"daten", "daten/veranstaltungen", "daten/veranstaltungen/index.json",
                                                    "daten/veranstaltungen/neu",
                                                    "daten/veranstaltungen/neu/veranstaltung.json", "tmp"}));

  // Ein leerer neuer Name laesst den des Archivs stehen.
  auto leer = importiere_sicherung(ablage(), zip, "");
  ASSERT_TRUE(leer);
  EXPECT_EQ((*leer)["name"], "Alt");
}

TEST_F(ArchivImport, EinstellungenFehlenOderSindUngueltig) {
  struct Fall {
    std::string zip;
    std::string_view text;
  };
  const Fall faelle[] = {
      {zip_aus({{"sicherung/veranstaltung.json", "{\"veranstaltungsname\": \"A\"}"}, {"sicherung/kadu.db", "x"}}),
       "Ungueltige ZIP-Datei: veranstaltung.json fehlt."},
      {zip_aus({}), "Ungueltige ZIP-Datei: veranstaltung.json fehlt."},
      {zip_aus({{"veranstaltung.json", "[\"A\"]"}}), "Die Veranstaltungs-Konfiguration ist ungültig."},
      {zip_aus({{"veranstaltung.json", "{kein JSON"}}), "Die Veranstaltungs-Konfiguration ist ungültig."},
      {zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"  \"}"}}), "Bitte einen Veranstaltungsnamen eingeben."},
      {zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": 5}"}}), "Bitte einen Veranstaltungsnamen eingeben."},
  };
  for (const auto& f : faelle) {
    auto eintrag = importiere_sicherung(ablage(), f.zip, std::nullopt);
    ASSERT_FALSE(eintrag) << f.text;
    EXPECT_EQ(eintrag.error().text(), f.text);
  }
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// Scheitert das Kopieren in die eben angelegte Veranstaltung, verschwindet sie wieder.
TEST_F(ArchivImport, ScheiternNachDemAnlegenLaesstKeineVeranstaltungZurueck) {
  const std::string zip = zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"Gross\"}"},
                                   {"kadu.db", std::string(512 << 10, 'd')}});
  Datenablage klein = ablage();
  klein.datenordner = ordner() / "klein";
  kadu_test::KleinesDateisystem dateisystem(klein.datenordner, 128 << 10);
  if (!dateisystem.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");

  auto eintrag = importiere_sicherung(klein, zip, std::nullopt);
  ASSERT_FALSE(eintrag);
  EXPECT_EQ(eintrag.error().art(), DatenFehlerArt::Datei);
  EXPECT_TRUE(liste_veranstaltungen(klein).value().empty());
  EXPECT_FALSE(fs::exists(klein.datenordner / "veranstaltungen" / "gross"));
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// Einstellungsdateien sind klein; ein riesiger JSON-Eintrag (ein kleines Archiv
// voller Leerzeichen) wird abgelehnt, bevor er ganz gelesen ist, und legt nichts an.
TEST_F(ArchivImport, RiesigeEinstellungsdateiWirdAbgelehnt) {
  for (const char* name : {"veranstaltung.json", "urkunden_layout.json"}) {
    SCOPED_TRACE(name);
    std::vector<std::pair<std::string, std::string>> eintraege{
        {"veranstaltung.json", "{\"veranstaltungsname\": \"A\"}"}};
    eintraege.emplace_back(name, "{}" + std::string((8 << 20) - 2, ' '));
    if (std::string_view(name) == "veranstaltung.json") eintraege.erase(eintraege.begin());
    const std::string zip = zip_aus(eintraege);
    EXPECT_LT(zip.size(), 1u << 20);
    auto eintrag = importiere_sicherung(ablage(), zip, std::nullopt);
    ASSERT_FALSE(eintrag);
    EXPECT_EQ(eintrag.error().text(), "Die hochgeladene Datei ist kein gültiges ZIP-Backup. Der Eintrag " +
                                          std::string(name) +
                                          " ist größer als 1 MiB; so groß ist keine echte Einstellungsdatei.");
  }
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(fs::is_empty(tmp()));
  // Knapp darunter geht es.
  const std::string knapp = zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"A\"}" +
                                                                 std::string((1 << 20) - 27, ' ')}});
  EXPECT_TRUE(importiere_sicherung(ablage(), knapp, std::nullopt));
}

}  // namespace
}  // namespace kadu_daten
