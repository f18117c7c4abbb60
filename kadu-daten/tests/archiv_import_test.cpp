/*
 * Checks that a backup archive imports as a new event with the same data, and that a refused,
 * failed or killed import leaves nothing behind. The tests build their archives in memory, either
 * from a real event through sportfest_archiv, entry by entry through zip_aus, or byte by byte
 * through nullen_zip. They pass them to importiere_sicherung, and in two tests also to
 * spiele_sicherung_ein, which restores into an existing event. Afterwards they compare the
 * returned id or error text, the event list and the folder tree with the state before. Tests that
 * need a full disk mount a small file system and are skipped where mounting fails.
 */
#include "kadu-daten/sicherung/archiv_import.hpp"

#include "sicherung_hilfen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/sicherungsreste.hpp"
#include "kadu-daten/sicherung/wiederherstellung.hpp"
#include "kadu-daten/urkunden/bilder.hpp"
#include "plattform/bild/bild.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include <zlib.h>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;
using kadu_test::SchluesselA;

// Packs the name and content pairs in the given order. Names go in unaltered, so a test can also
// pass paths such as "../ausserhalb.txt". A refused entry only marks the test as failed and
// packing goes on.
std::string zip_aus(const std::vector<std::pair<std::string, std::string>>& eintraege) {
  auto schreiber = zip_archiv::ZipSchreiber::neu().value();
  for (const auto& [name, inhalt] : eintraege) EXPECT_TRUE(schreiber.fuege_hinzu(name, inhalt));
  return schreiber.abschliessen().value();
}

// Alle Dateien unter einem Ordner, relativ zu ihm.
std::set<std::string> baum(const fs::path& ordner) {
  std::set<std::string> namen;
  // The iterator also yields folders, so expected sets must name them as well, such as "daten" and
  // "tmp" in the flat entries test. The set sorts the names, which makes comparisons independent
  // of the order the file system returns.
  for (const auto& e : fs::recursive_directory_iterator(ordner)) namen.insert(fs::relative(e.path(), ordner).string());
  return namen;
}

// Fixture for the import tests. sportfest_archiv leaves its source event in the data folder, so a
// test that uses it starts with the id "sportfest" taken and must expect that id in ids().
class ArchivImport : public kadu_test::MitDatenordner {
 protected:
  std::vector<std::string> ids() {
    std::vector<std::string> ergebnis;
    const auto liste = liste_veranstaltungen(ablage()).value();
    for (const auto& e : liste) ergebnis.push_back(e["id"].get<std::string>());
    // Sorted so that tests can compare with a fixed list, such as "neu" before "sportfest",
    // whatever order the event list has.
    std::sort(ergebnis.begin(), ergebnis.end());
    return ergebnis;
  }
  // Die Sicherung einer Veranstaltung "Sportfest" mit Daten, Layout, Bildern und Einstellungen.
  std::string sportfest_archiv() {
    const std::string id = lege_an("Sportfest");
    const auto p = pfade(id);
    lege_datenbank_an(p.datenbank, SchluesselA);
    // These two settings are changed before the archive is written, so that a test can tell values
    // carried over by the archive from those a newly created event starts with.
    JsonWert einstellungen = lies_json(p.konfiguration).value();
    einstellungen["wettkampfjahr"] = "2025";
    einstellungen["sprint_messgenauigkeit"] = "hundertstel";
    EXPECT_TRUE(schreibe_json(p.konfiguration, einstellungen));
    schreibe(p.urkunden_layout, "{\"layout\": 1}");
    schreibe(p.schulstempel, testhilfen::kleines_png(1));
    schreibe(p.unterschrift, testhilfen::kleines_png(2));
    return schreibe_sicherungszip(ablage(), id).value();
  }
};

TEST_F(ArchivImport, SicherungWirdNeueVeranstaltungMitDenselbenDaten) {
  const std::string zip = sportfest_archiv();
  // Without a new name the import keeps the one in the archive. The name "Sportfest" may then
  // exist twice, but the id may not: "sportfest" is taken, so the new event gets "sportfest-2".
  auto eintrag = importiere_sicherung(ablage(), zip, std::nullopt);
  ASSERT_TRUE(eintrag) << eintrag.error().text();
  EXPECT_EQ((*eintrag)["id"], "sportfest-2");
  EXPECT_EQ((*eintrag)["name"], "Sportfest");

  const auto alt = pfade("sportfest");
  const auto neu = pfade("sportfest-2");
  EXPECT_EQ(vornamen(neu.datenbank, SchluesselA), "Zoe,Ben,Ada,");
  // Pointers to members let one loop read the same file from both path sets. The comparison is
  // byte for byte, so an image that was encoded anew on import would fail here.
  for (auto datei : {&VeranstaltungsPfade::urkunden_layout, &VeranstaltungsPfade::schulstempel,
                     &VeranstaltungsPfade::unterschrift}) {
    EXPECT_EQ(lies(neu.*datei), lies(alt.*datei));
  }
  const JsonWert einstellungen = lies_json(neu.konfiguration).value();
  EXPECT_EQ(einstellungen["veranstaltungsname"], "Sportfest");
  EXPECT_EQ(einstellungen["wettkampfjahr"], "2025");
  EXPECT_EQ(einstellungen["sprint_messgenauigkeit"], "hundertstel");
  EXPECT_EQ(aktive_veranstaltung(ablage()).value(), "sportfest");  // die neue wird nicht aktiv
  // The import may use the temporary folder while it works, but must have emptied it by the time
  // it returns. The refusal tests check the same.
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// Eingefuehrt, nachdem ihre Veranstaltung geloescht wurde, bekommt die Sicherung eine
// neue Id: Geraete halten Werte fuer die geloeschte, deren Zeilen-Ids die eingefuehrte
// Datenbank noch einmal vergaebe.
TEST_F(ArchivImport, DieIdDerGeloeschtenKommtNichtWieder) {
  const std::string zip = sportfest_archiv();
  ASSERT_TRUE(loesche_veranstaltung(ablage(), "sportfest"));
  // Proves that the folder is really gone before the import. The suffix in "sportfest-2" therefore
  // cannot come from a folder that still exists.
  ASSERT_FALSE(fs::exists(pfade("sportfest").ordner));
  auto eintrag = importiere_sicherung(ablage(), zip, std::nullopt);
  ASSERT_TRUE(eintrag) << eintrag.error().text();
  EXPECT_EQ((*eintrag)["id"], "sportfest-2");
  EXPECT_EQ(vornamen(pfade("sportfest-2").datenbank, SchluesselA), "Zoe,Ben,Ada,");
  EXPECT_FALSE(fs::exists(pfade("sportfest").ordner));
}

TEST_F(ArchivImport, KaputtesArchivLegtNichtsAn) {
  std::string zip = sportfest_archiv();
  // Changes the stored checksum of one entry, so the archive still has its structure but the
  // content no longer matches. This is the first of three kinds of damage tried below.
  kadu_test::verfaelsche_crc(zip, "kadu.db");
  const auto vorher = ids();
  // The other two inputs are text that is no ZIP and an archive without its last 30 bytes. A ZIP
  // without a comment ends in a 22-byte end record, so the cut removes that record and the last 8
  // bytes before it. All three must give the same message.
  for (const std::string& bytes : {zip, std::string("kein ZIP"), zip.substr(0, zip.size() - 30)}) {
    auto eintrag = importiere_sicherung(ablage(), bytes, std::nullopt);
    ASSERT_FALSE(eintrag);
    EXPECT_EQ(eintrag.error().text(), "Die hochgeladene Datei ist kein gültiges ZIP-Backup.");
  }
  // Compared with the earlier list and not with an empty one, because the event the archive was
  // made from still exists.
  EXPECT_EQ(ids(), vorher);
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(ArchivImport, EintragUeberDerGrenzeWirdAbgelehnt) {
  const std::string zip =
      zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"Bombe\"}"}, {"kadu.db", std::string(3 << 20, 'x')}});
  // The fourth argument lowers the size limit to 1 MiB for this call, while kadu.db unpacks to 3
  // MiB. The small limit spares the test a huge archive. The expected text is the general ZIP
  // message, not one about an unreadable database.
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
  // Only veranstaltung.json counts here. "ordner/kadu.db" ends in a known name but lies in a
  // folder, and the others leave the target folder or name an absolute path. Such entries are
  // passed over without making the import fail.
  auto eintrag = importiere_sicherung(ablage(), zip, "Neu");
  ASSERT_TRUE(eintrag) << eintrag.error().text();
  EXPECT_EQ((*eintrag)["id"], "neu");
  EXPECT_EQ((*eintrag)["datum"], "01.07.2025");
  const auto p = pfade("neu");
  // The archive has no flat kadu.db, so no database is created. An archive with nothing but
  // settings is therefore still accepted.
  EXPECT_FALSE(fs::exists(p.datenbank));
  const JsonWert einstellungen = lies_json(p.konfiguration).value();
  EXPECT_EQ(einstellungen["veranstaltungsname"], "Neu");
  // The default "" makes this check pass when the key is absent as well as when it is stored
  // empty.
  EXPECT_EQ(einstellungen.value("wettkampfjahr", ""), "");  // eine Zahl wird nicht uebernommen
  // Compares the whole test folder, not just the new event, so that a file written one or more
  // levels too high would show up as well.
  EXPECT_EQ(baum(ordner()), (std::set<std::string>{"daten", "daten/veranstaltungen", "daten/veranstaltungen/index.json",
                                                    "daten/veranstaltungen/neu",
                                                    "daten/veranstaltungen/neu/veranstaltung.json", "tmp"}));

  // Ein leerer neuer Name laesst den des Archivs stehen.
  auto leer = importiere_sicherung(ablage(), zip, "");
  // The same archive as above, this time with a name that is given but empty. It acts like
  // std::nullopt, and the event is called "Alt" as in the archive.
  ASSERT_TRUE(leer);
  EXPECT_EQ((*leer)["name"], "Alt");
}

TEST_F(ArchivImport, EinstellungenFehlenOderSindUngueltig) {
  struct Fall {
    std::string zip;
    std::string_view text;
  };
  // An archive whose files lie in a subfolder counts as one without settings, just like an empty
  // archive. Valid JSON that is not an object gets the same message as broken JSON. A name made
  // only of spaces and a name that is a number are both treated as a missing name.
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
  // Checked once after the loop, since a single event left by one of the cases would be enough to
  // fail it.
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// Scheitert das Kopieren in die eben angelegte Veranstaltung, verschwindet sie wieder.
TEST_F(ArchivImport, ScheiternNachDemAnlegenLaesstKeineVeranstaltungZurueck) {
  const std::string zip = zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"Gross\"}"},
                                   {"kadu.db", std::string(512 << 10, 'd')}});
  Datenablage klein = ablage();
  // Only the data folder moves to the small file system. It holds 128 KiB and the database entry
  // has 512 KiB, so the event can be created but its database does not fit.
  klein.datenordner = ordner() / "klein";
  kadu_test::KleinesDateisystem dateisystem(klein.datenordner, 128 << 10);
  if (!dateisystem.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");

  auto eintrag = importiere_sicherung(klein, zip, std::nullopt);
  ASSERT_FALSE(eintrag);
  // Tests the kind of the error, because the cause is a failed file operation and not a faulty
  // archive.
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
    // Two characters plus padding make exactly 8 MiB of valid JSON, so size is the only reason to
    // refuse it. Spaces pack so well that the archive stays below 1 MiB, which is checked below.
    eintraege.emplace_back(name, "{}" + std::string((8 << 20) - 2, ' '));
    // When veranstaltung.json is itself the oversized entry, the small one has to go, or the
    // archive would hold the same name twice. For urkunden_layout.json it stays, because an import
    // needs valid settings.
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
  // The JSON text has 27 bytes and the padding 1048576 - 27, together exactly 1 MiB. An entry that
  // reaches the limit without exceeding it is accepted.
  EXPECT_TRUE(importiere_sicherung(ablage(), knapp, std::nullopt));
}

}  // namespace
}  // namespace kadu_daten

namespace kadu_daten {
namespace {

// Ein Archiv, dessen Eintraege aus lauter Nullen bestehen und mit deflate auf ein
// Tausendstel schrumpfen: eine ZIP-Bombe von gut 1 MB, die zu 1 GiB entpacken wuerde.
std::string nullen_zip(const std::vector<std::pair<std::string, std::string>>& klein,
                       const std::vector<std::pair<std::string, std::uint32_t>>& nullen) {
  // The archive is put together by hand so that the large contents never have to exist in memory
  // as a whole. zip takes the local headers with their data, verzeichnis the matching central
  // directory, which must follow after the last entry.
  std::string zip;
  std::string verzeichnis;
  std::uint16_t anzahl = 0;
  // Appends the lowest bytes of a number, least significant first, as the ZIP format demands. For
  // example 0x04034b50 in 4 bytes becomes 50 4b 03 04, the letters PK followed by 3 and 4.
  const auto zahl = [](std::string& aus, std::uint32_t wert, int bytes) {
    for (int i = 0; i < bytes; ++i) aus.push_back(static_cast<char>((wert >> (8 * i)) & 0xFF));
  };
  // Writes one entry to both zip and verzeichnis and counts it. daten is already in packed form
  // and groesse is the unpacked size. For method 0 (stored) both sizes are equal, for method 8
  // (deflate) they differ.
  const auto eintrag = [&](const std::string& name, std::uint16_t methode, std::uint32_t crc, const std::string& daten,
                           std::uint32_t groesse) {
    // The run of fields that local header and directory record share: flags, method, time, date,
    // checksum, both sizes, name length and extra length. Writing them in one place keeps both
    // copies equal. The order is fixed by the format.
    const auto kopf = [&](std::string& aus) {
      zahl(aus, 0, 2);
      zahl(aus, methode, 2);
      zahl(aus, 0, 2);
      // A date in DOS form: day 1, month 1, year 1980. Zero would give day 0 and month 0, which is
      // no date.
      zahl(aus, 0x21, 2);
      zahl(aus, crc, 4);
      zahl(aus, static_cast<std::uint32_t>(daten.size()), 4);
      zahl(aus, groesse, 4);
      zahl(aus, static_cast<std::uint32_t>(name.size()), 2);
      zahl(aus, 0, 2);
    };
    // Must be taken before the header is appended, because the directory record stores the offset
    // at which the entry begins. For the first entry that is 0.
    const auto lokal = static_cast<std::uint32_t>(zip.size());
    zahl(zip, 0x04034b50u, 4);
    zahl(zip, 20, 2);
    kopf(zip);
    zip += name + daten;
    zahl(verzeichnis, 0x02014b50u, 4);
    zahl(verzeichnis, 20, 2);
    zahl(verzeichnis, 20, 2);
    kopf(verzeichnis);
    // Only the directory record has these fields: comment length, disk number, internal and
    // external attributes, then the offset of the local header.
    zahl(verzeichnis, 0, 2);
    zahl(verzeichnis, 0, 2);
    zahl(verzeichnis, 0, 2);
    zahl(verzeichnis, 0, 4);
    zahl(verzeichnis, lokal, 4);
    verzeichnis += name;
    ++anzahl;
  };
  for (const auto& [name, inhalt] : klein) eintrag(name, 0, testhilfen::crc32(inhalt), inhalt, inhalt.size());
  for (const auto& [name, groesse] : nullen) {
    z_stream strom{};
    // The negative window size makes zlib write a raw deflate stream without its own header and
    // trailer, which is what a ZIP entry contains.
    EXPECT_EQ(deflateInit2(&strom, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string block(1 << 20, '\0');
    std::string gepackt;
    uLong crc = crc32(0L, Z_NULL, 0);
    char aus[1 << 16];
    // Feeds the same block of zeros again and again, 1 MiB per round, so 511 MiB take 511 rounds.
    // The checksum covers the unpacked bytes. In the last round rest becomes 0, which selects
    // Z_FINISH and closes the stream. groesse must be above 0, as otherwise no round runs and
    // gepackt stays empty.
    for (std::uint32_t rest = groesse; rest > 0 || strom.avail_in > 0;) {
      const std::uint32_t jetzt = std::min<std::uint32_t>(rest, static_cast<std::uint32_t>(block.size()));
      strom.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
      strom.avail_in = jetzt;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), jetzt);
      rest -= jetzt;
      const int ende = rest == 0 ? Z_FINISH : Z_NO_FLUSH;
      int ergebnis = Z_OK;
      // A completely filled output buffer means that zlib may hold more output, so deflate is
      // called again until space is left over. By then the input of this round is used up.
      do {
        strom.next_out = reinterpret_cast<Bytef*>(aus);
        strom.avail_out = sizeof aus;
        ergebnis = deflate(&strom, ende);
        gepackt.append(aus, sizeof aus - strom.avail_out);
      } while (strom.avail_out == 0);
      if (ergebnis == Z_STREAM_END) break;
    }
    deflateEnd(&strom);
    eintrag(name, 8, static_cast<std::uint32_t>(crc), gepackt, groesse);
  }
  // The offset of the directory, needed in the end record and therefore noted before the directory
  // is appended.
  const auto anfang = static_cast<std::uint32_t>(zip.size());
  zip += verzeichnis;
  zahl(zip, 0x06054b50u, 4);
  zahl(zip, 0, 4);
  // The end record wants the entry count twice, once for this disk and once for the whole archive.
  // With a single disk both are the same.
  zahl(zip, anzahl, 2);
  zahl(zip, anzahl, 2);
  zahl(zip, static_cast<std::uint32_t>(verzeichnis.size()), 4);
  zahl(zip, anfang, 4);
  zahl(zip, 0, 2);
  return zip;
}

// Bilder im Archiv sind nie groesser als hochgeladene: die Bombe entpackt hoechstens
// 5 MiB je Bild, wird abgelehnt und laesst weder beim Einspielen als neue
// Veranstaltung noch beim Wiederherstellen etwas zurueck, auch nicht auf einer
// kleinen Platte und auch nicht beim zweiten Versuch.
TEST_F(ArchivImport, ZipBombeLaesstNichtsZurueck) {
  // Two images of 511 MiB each unpack to 1022 MiB, just under 1 GiB.
  const std::uint32_t Gross = 511u << 20;
  const std::string bombe = nullen_zip({{"veranstaltung.json", "{\"veranstaltungsname\": \"Bombe\"}"}},
                                       {{"schulstempel.png", Gross}, {"unterschrift.png", Gross}});
  EXPECT_LT(bombe.size(), 2u << 20);
  // Shows that the hand-made archive is readable, so the refusals below come from the size of an
  // entry and not from a malformed ZIP.
  EXPECT_TRUE(zip_archiv::ZipLeser::oeffne(bombe));

  Datenablage klein = ablage();
  klein.datenordner = ordner() / "klein";
  // At 16 MiB the file system is smaller than the 17 MiB an image entry may have. The test still
  // expects the message about the size, not an error about a full disk.
  kadu_test::KleinesDateisystem dateisystem(klein.datenordner, 16 << 20);
  if (!dateisystem.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  const std::vector<Formularwert> werte{{"veranstaltungsname", "Sportfest"}};
  const std::string id = lege_veranstaltung_an(klein, werte, Aktivierung::Ja).value()["id"].get<std::string>();
  const auto p = veranstaltungs_pfade(klein, id).value();
  lege_datenbank_an(p.datenbank, SchluesselA);
  // Adds up file sizes, not occupied blocks, so the result does not depend on how the file system
  // allocates space.
  const auto belegt = [&] {
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(klein.datenordner)) {
      if (e.is_regular_file()) bytes += e.file_size();
    }
    return bytes;
  };
  const auto baum_vorher = baum(klein.datenordner / "veranstaltungen");
  // Names the stamp only, although the signature is just as large: the first oversized entry ends
  // the import.
  const std::string gross_text = "Die hochgeladene Datei ist kein gültiges ZIP-Backup. Der Eintrag schulstempel.png "
                                 "ist größer als 17 MiB; so groß ist kein gespeichertes Bild.";
  // The second round starts from whatever the first one left. The tree must be the same both times
  // and the list must still hold only the event created above.
  for (int versuch = 0; versuch < 2; ++versuch) {
    auto eintrag = importiere_sicherung(klein, bombe, std::nullopt);
    ASSERT_FALSE(eintrag);
    EXPECT_EQ(eintrag.error().text(), gross_text);
    EXPECT_EQ(baum(klein.datenordner / "veranstaltungen"), baum_vorher);
    EXPECT_EQ(liste_veranstaltungen(klein).value().size(), 1u);
  }
  const auto vor_wiederherstellung = belegt();
  auto eingespielt = spiele_sicherung_ein(klein, id, bombe, aktive_veranstaltung(klein).value_or(""));
  ASSERT_FALSE(eingespielt);
  EXPECT_EQ(eingespielt.error().fehler.text(), gross_text);
  // The refused restore must not have touched the event. Its database still has the three names,
  // and there is no stamp, as before.
  EXPECT_EQ(vornamen(p.datenbank, SchluesselA), "Zoe,Ben,Ada,");
  EXPECT_FALSE(fs::exists(p.schulstempel));
  // Dazu kam nur die Sicherung vor dem Einspielen.
  EXPECT_LT(belegt() - vor_wiederherstellung, 1u << 20);
  EXPECT_TRUE(raeume_beim_start_auf(klein).empty());
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// Die Grenzen der gespeicherten Bilder: hoechstens so gross, wie das Programm eines
// speichert, und nur ein PNG, das sich dekodieren laesst (ein JPEG oder GIF nicht:
// gespeichert wird nur PNG). Ein Stempel, den das Programm selbst ueber 5 MiB gross
// gespeichert hat, kommt mit seiner Veranstaltung wieder herein.
TEST_F(ArchivImport, BildeintraegeGeltenWieGespeicherteBilder) {
  const std::string png = testhilfen::kleines_png();
  // Rauschen in Grau wird als 8 Bit RGBA gespeichert und damit groesser als hochgeladen.
  std::vector<std::uint8_t> grauwerte(std::size_t{2000} * 2000);
  // A fixed start value gives the same noise in each run. The top byte is taken because the low
  // bits of such a generator repeat after short periods and would pack too well.
  std::uint32_t zustand = 12345;
  for (auto& w : grauwerte) {
    zustand = zustand * 1664525u + 1013904223u;
    w = static_cast<std::uint8_t>(zustand >> 24);
  }
  const bild::Bild rauschen{.breite = 2000, .hoehe = 2000, .farben = bild::Farben::Grau, .werte = std::move(grauwerte)};
  const auto rausch_png = bild::kodiere_png(rauschen).value();
  // Together with the check on gespeichert this secures the premise: the image is small enough to
  // upload, yet exceeds the upload limit once stored. Without both, the first case below would
  // prove nothing.
  ASSERT_LE(rausch_png.size(), BildHoechstbytes);
  const std::string gespeichert =
      normalisiertes_png(std::string_view(reinterpret_cast<const char*>(rausch_png.data()), rausch_png.size()))
          .value();
  ASSERT_GT(gespeichert.size(), BildHoechstbytes);
  bild::Bild rgb{.breite = 2, .hoehe = 2, .farben = bild::Farben::Rgb, .werte = std::vector<std::uint8_t>(12, 90)};
  const auto jpeg = bild::kodiere_jpeg(rgb).value();
  struct Fall {
    std::string name;
    std::string inhalt;
    std::string grund;  // leer: angenommen
  };
  const std::string kein_png = " ist kein lesbares PNG-Bild.";
  // Zeros appended after a complete PNG bring it to an exact size without changing the picture. So
  // one case has exactly the permitted number of bytes and is accepted, while the next has one
  // more and is refused.
  const Fall faelle[] = {
      {"vom Programm gespeichert, ueber 5 MiB", gespeichert, ""},
      {"genau 17 MiB", png + std::string(GespeichertesBildHoechstbytes - png.size(), '\0'), ""},
      {"ein Byte mehr", png + std::string(GespeichertesBildHoechstbytes + 1 - png.size(), '\0'),
       " ist größer als 17 MiB; so groß ist kein gespeichertes Bild."},
      {"JPEG", std::string(jpeg.begin(), jpeg.end()), kein_png},
      {"GIF", "GIF89a" + std::string(20, '\0'), kein_png},
      {"abgeschnittenes PNG", png.substr(0, png.size() / 2), kein_png},
      {"leer", "", kein_png},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string zip =
        zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"Bild\"}"}, {"unterschrift.png", f.inhalt}});
    auto eintrag = importiere_sicherung(ablage(), zip, std::nullopt);
    if (f.grund.empty()) {
      ASSERT_TRUE(eintrag) << eintrag.error().text();
      // The file must equal the entry byte for byte, including the padding. An image is checked on
      // import but stored as it came.
      EXPECT_EQ(lies(pfade((*eintrag)["id"].get<std::string>()).unterschrift), f.inhalt);
      // Clears the event away so that the list is empty again after the loop, where only events
      // from refused cases could remain.
      ASSERT_TRUE(entferne_veranstaltung(ablage(), (*eintrag)["id"].get<std::string>()));
      continue;
    }
    ASSERT_FALSE(eintrag);
    EXPECT_EQ(eintrag.error().text(),
              "Die hochgeladene Datei ist kein gültiges ZIP-Backup. Der Eintrag unterschrift.png" + f.grund);
  }
  EXPECT_TRUE(ids().empty());
}

// Die Hintergrundvorlagen reisen mit: Sicherung und Archiv tragen sie, ein frischer
// Datenordner bekommt sie beim Import und beim Einspielen zurueck; ein Archiv von
// frueher ohne sie spielt sich ein wie zuvor, und eine Vorlage, die es nicht traegt,
// bleibt stehen. Eine Vorlage gilt im Archiv wie eine gespeicherte.
TEST_F(ArchivImport, VorlagenReisenMitDerSicherung) {
  const std::string id = lege_an("Sportfest");
  const auto p = pfade(id);
  lege_datenbank_an(p.datenbank, SchluesselA);
  const std::string ehren = vorlagen_jpeg(testhilfen::kleines_png(10, 40, 30)).value();
  const std::string teilnahme = vorlagen_jpeg(testhilfen::kleines_png(200, 30, 40)).value();
  schreibe(vorlage_pfad(p, kadu_kern::Urkundentyp::ehren), ehren);
  schreibe(vorlage_pfad(p, kadu_kern::Urkundentyp::teilnahme), teilnahme);
  schreibe(p.schulstempel, testhilfen::kleines_png(1));
  const std::string zip = schreibe_sicherungszip(ablage(), id).value();
  // Lists the exact entries in their order. The winner template is absent because the event has
  // none, so the backup holds only files that exist.
  EXPECT_EQ(kadu_test::eintragsnamen(zip),
            (std::vector<std::string>{"kadu.db", "veranstaltung.json", "schulstempel.png", "urkunden_vorlage_ehren.jpg",
                                      "urkunden_vorlage_teilnahme.jpg"}));

  // Ein frischer Datenordner: der Import legt die Vorlagen in die neue Veranstaltung.
  const Datenablage frisch = erstelle_datenablage(ordner() / "frisch", SchluesselA, ablage().jetzt);
  // frisch has its own data folder but the same key, so the imported database can be opened with
  // SchluesselA.
  auto eintrag = importiere_sicherung(frisch, zip, std::nullopt);
  ASSERT_TRUE(eintrag) << eintrag.error().text();
  const std::string neue_id = (*eintrag)["id"].get<std::string>();
  const auto neu = veranstaltungs_pfade(frisch, neue_id).value();
  EXPECT_EQ(lies(vorlage_pfad(neu, kadu_kern::Urkundentyp::ehren)), ehren);
  EXPECT_EQ(lies(vorlage_pfad(neu, kadu_kern::Urkundentyp::teilnahme)), teilnahme);
  EXPECT_FALSE(fs::exists(vorlage_pfad(neu, kadu_kern::Urkundentyp::sieger)));
  EXPECT_EQ(vornamen(neu.datenbank, SchluesselA), "Zoe,Ben,Ada,");

  // Eingespielt in eine Veranstaltung, die ihre Vorlagen verloren hat, eine fremde
  // Siegervorlage aber hat: die beiden kommen zurueck, die Siegervorlage bleibt.
  const std::string sieger = vorlagen_jpeg(testhilfen::kleines_png(90, 20, 20)).value();
  // Sets up both situations at once: two templates that the archive holds are missing, and one
  // that it does not hold is present.
  fs::remove(vorlage_pfad(neu, kadu_kern::Urkundentyp::ehren));
  fs::remove(vorlage_pfad(neu, kadu_kern::Urkundentyp::teilnahme));
  schreibe(vorlage_pfad(neu, kadu_kern::Urkundentyp::sieger), sieger);
  auto eingespielt = spiele_sicherung_ein(frisch, neue_id, zip, "");
  ASSERT_TRUE(eingespielt) << eingespielt.error().fehler.text();
  EXPECT_EQ(lies(vorlage_pfad(neu, kadu_kern::Urkundentyp::ehren)), ehren);
  EXPECT_EQ(lies(vorlage_pfad(neu, kadu_kern::Urkundentyp::teilnahme)), teilnahme);
  EXPECT_EQ(lies(vorlage_pfad(neu, kadu_kern::Urkundentyp::sieger)), sieger);

  // Ein Archiv von frueher: die fuenf Eintraege ohne Vorlagen.
  std::vector<std::pair<std::string, std::string>> alt;
  {
    // Takes over just these three entries from the real archive, so the older kind differs from it
    // only by the templates. The limit of 1 GiB is far above their sizes.
    auto leser = zip_archiv::ZipLeser::oeffne(zip).value();
    for (const char* name : {"kadu.db", "veranstaltung.json", "schulstempel.png"}) {
      alt.emplace_back(name, leser.lies(leser.finde(name).value(), std::uint64_t{1} << 30).value());
    }
  }
  const std::string altes_zip = zip_aus(alt);
  auto alter_eintrag = importiere_sicherung(frisch, altes_zip, std::string_view("Alt"));
  ASSERT_TRUE(alter_eintrag) << alter_eintrag.error().text();
  const auto alte = veranstaltungs_pfade(frisch, (*alter_eintrag)["id"].get<std::string>()).value();
  EXPECT_EQ(vornamen(alte.datenbank, SchluesselA), "Zoe,Ben,Ada,");
  for (const auto typ : kadu_kern::Urkundentypen) EXPECT_FALSE(fs::exists(vorlage_pfad(alte, typ)));
  // Restores the archive without templates into the event that has all three. The honour template
  // survives and the stamp comes from the archive.
  auto alt_eingespielt = spiele_sicherung_ein(frisch, neue_id, altes_zip, "");
  ASSERT_TRUE(alt_eingespielt) << alt_eingespielt.error().fehler.text();
  EXPECT_EQ(lies(vorlage_pfad(neu, kadu_kern::Urkundentyp::ehren)), ehren);
  EXPECT_EQ(lies(neu.schulstempel), lies(p.schulstempel));

  // Eine Vorlage im Archiv besteht dieselben Pruefungen wie eine gespeicherte.
  const std::string kein_jpeg = " ist kein lesbares JPEG-Bild.";
  // A PNG is refused here although stamps must be PNG, because templates are stored as JPEG. The
  // last case pads a good template with zeros to one byte over the limit, so that only its size is
  // wrong.
  const std::pair<std::string, std::string> falsche[] = {
      {testhilfen::kleines_png(), kein_jpeg},
      {"GIF89a" + std::string(20, '\0'), kein_jpeg},
      {"", kein_jpeg},
      {ehren + std::string(VorlageHoechstbytes + 1 - ehren.size(), '\0'),
       " ist größer als 15 MiB; so groß ist kein gespeichertes Bild."},
  };
  for (const auto& [inhalt, grund] : falsche) {
    SCOPED_TRACE(grund);
    const std::string falsches_zip = zip_aus({{"veranstaltung.json", "{\"veranstaltungsname\": \"Bild\"}"},
                                             {"urkunden_vorlage_sieger.jpg", inhalt}});
    auto abgelehnt = importiere_sicherung(frisch, falsches_zip, std::nullopt);
    ASSERT_FALSE(abgelehnt);
    EXPECT_EQ(abgelehnt.error().text(),
              "Die hochgeladene Datei ist kein gültiges ZIP-Backup. Der Eintrag urkunden_vorlage_sieger.jpg" + grund);
    // The same archive must also fail when restored into an existing event. The winner template
    // stored there has to outlive all four attempts, which is checked after the loop.
    auto nicht_eingespielt = spiele_sicherung_ein(frisch, neue_id, falsches_zip, "");
    ASSERT_FALSE(nicht_eingespielt);
  }
  EXPECT_EQ(lies(vorlage_pfad(neu, kadu_kern::Urkundentyp::sieger)), sieger);
  // The two are the first import and "Alt". No refused archive has added a third.
  EXPECT_EQ(liste_veranstaltungen(frisch).value().size(), 2u);
}

// Eine Datenbank, die sich mit dem Schluessel oeffnet, aber kaputt ist, wird keine
// Veranstaltung; eine unter fremdem Schluessel kommt mit (fuer die Uebernahme).
TEST_F(ArchivImport, KaputteDatenbankWirdNichtEingespieltFremdeSchon) {
  const std::string zip = sportfest_archiv();
  const fs::path aus = ordner() / "aus";
  fs::create_directories(aus);
  ASSERT_TRUE(entpacke_archiv(zip, aus, SicherungsEintraege));
  {
    // The inner block ends the life of db before the file is read as bytes below. Dropping a table
    // through the right key yields a database that opens normally but is incomplete.
    auto db = oeffne_datenbank(aus / "kadu.db", SchluesselA, Neuanlage::Verboten);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->fuehre_aus("DROP TABLE teilnahme"));
  }
  const std::string ohne_tabelle =
      zip_aus({{"veranstaltung.json", lies(aus / "veranstaltung.json")}, {"kadu.db", lies(aus / "kadu.db")}});
  auto eintrag = importiere_sicherung(ablage(), ohne_tabelle, "Kaputt");
  ASSERT_FALSE(eintrag);
  EXPECT_EQ(eintrag.error().text(), TabellenFehlenText);
  EXPECT_EQ(ids(), std::vector<std::string>{"sportfest"});

  // Takes the database from the event folder, where it is still whole, and not the altered copy.
  // Under SchluesselB it cannot be opened, yet the import succeeds.
  const std::string fremd = zip_aus({{"veranstaltung.json", lies(aus / "veranstaltung.json")},
                                     {"kadu.db", lies(pfade("sportfest").datenbank)}});
  Datenablage anderer_schluessel = ablage();
  anderer_schluessel.schluessel = kadu_test::SchluesselB;
  auto uebernahme = importiere_sicherung(anderer_schluessel, fremd, "Fremd");
  ASSERT_TRUE(uebernahme) << uebernahme.error().text();
  EXPECT_EQ((*uebernahme)["id"], "fremd");
}

// Ein Abbruch an jedem Schritt (kill -9), dann der Start auf demselben Ordner: die
// neue Veranstaltung gibt es ganz oder gar nicht, und kein Rest bleibt.
TEST_F(ArchivImport, AbbruchAnJedemSchrittLaesstGanzOderNichts) {
  const std::string zip = sportfest_archiv();
  const auto alt = pfade("sportfest");
  const auto vorher = baum(ablage().datenordner / "veranstaltungen");
  bool fertig = false;
  int ganz = 0;
  int nichts = 0;
  // n is the step at which the import is killed. Once n lies beyond the last step the import runs
  // to its end, toete_am_halt returns false and the loop stops after this final round.
  for (unsigned n = 1; !fertig; ++n) {
    SCOPED_TRACE("Haltepunkt " + std::to_string(n));
    fertig = !kadu_test::toete_am_halt(n, [&] { return importiere_sicherung(ablage(), zip, "Neu").has_value(); });
    (void)raeume_beim_start_auf(ablage());
    const fs::path neu = ablage().datenordner / "veranstaltungen" / "neu";
    // After the cleanup there are just two permitted outcomes: both events, or only the old one.
    // Anything else lands in the second branch and fails there.
    if (ids() == std::vector<std::string>{"neu", "sportfest"}) {
      ++ganz;
      EXPECT_EQ(vornamen(neu / "kadu.db", SchluesselA), "Zoe,Ben,Ada,");
      EXPECT_EQ(lies_json(neu / "veranstaltung.json").value()["veranstaltungsname"], "Neu");
      EXPECT_EQ(lies_json(neu / "veranstaltung.json").value()["sprint_messgenauigkeit"], "hundertstel");
      for (auto datei : {&VeranstaltungsPfade::urkunden_layout, &VeranstaltungsPfade::schulstempel,
                         &VeranstaltungsPfade::unterschrift}) {
        EXPECT_EQ(lies(neu / (alt.*datei).filename()), lies(alt.*datei));
      }
      // Checks the full list of files, so a temporary file left next to the good ones would be
      // noticed.
      EXPECT_EQ(kadu_test::dateinamen(neu), (std::vector<std::string>{"kadu.db", "schulstempel.png", "unterschrift.png",
                                                                       "urkunden_layout.json", "veranstaltung.json"}));
      // The next round needs the id "neu" again, and removal this way frees it. After
      // loesche_veranstaltung the id would stay reserved, as the test with the deleted event
      // shows.
      ASSERT_TRUE(entferne_veranstaltung(ablage(), "neu"));
    } else {
      ++nichts;
      EXPECT_EQ(ids(), std::vector<std::string>{"sportfest"});
      EXPECT_FALSE(fs::exists(neu));
    }
    EXPECT_EQ(baum(ablage().datenordner / "veranstaltungen"), vorher);
    // Keeps the loop finite should the import never get through. The check on fertig then fails
    // the test.
    if (n > 20) break;
  }
  EXPECT_TRUE(fertig);
  EXPECT_GE(ganz, 2);  // nach dem Umbenennen ist sie da (der Start traegt sie aus), und ganz ohne Abbruch
  EXPECT_GE(nichts, 1);
}

}  // namespace
}  // namespace kadu_daten
