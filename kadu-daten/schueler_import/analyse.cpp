/*
 * Builds the preview of an import file: reads the bytes, lets zeilen_lesen split them into rows,
 * judges each delivered row and finally copies what was learned about the header into the result.
 * Row findings gather in one ImportAnalyse that the callback holds by reference, while header
 * findings arrive separately in a Kopf. A failure ends either as a text inside the result or as a
 * returned error, depending on the kind of file and the stage.
 */
#include "kadu-daten/schueler_import/schueler_import.hpp"

#include "kadu-daten/schueler_import/importdatei.hpp"
#include "kadu-kern/import/zellwert.hpp"
#include "kadu-kern/teilnehmerfelder.hpp"
#include "plattform/text/text.hpp"

namespace kadu_daten {

namespace {

void zeile_pruefen(ImportAnalyse& analyse, const kadu_kern::Importzeile& z, std::int64_t bezugsjahr) {
  const std::string geschlecht_text = kadu_kern::zelle_als_text(z.geschlecht);
  const kadu_kern::GeschlechtErkennung erkennung = kadu_kern::erkenne_geschlecht(geschlecht_text);
  // Such a row lands in two lists: one offers the choice of Geschlecht, the other shows the row as
  // a problem. It skips pruefe_importzeile, so further defects of the row are not reported yet and
  // it does not count as valid.
  if (erkennung.divers_ohne_angabe) {
    analyse.unklare_geschlechter.push_back(
        {static_cast<std::uint64_t>(z.zeile), geschlecht_text, z.vorname, z.nachname, z.klasse});
    analyse.problematische_zeilen.push_back(kadu_kern::problemzeile_bilden(
        z.zeile, z.vorname, z.nachname, z.klasse, z.geschlecht, z.geburt,
        "Geschlecht unklar (Wert: „" + std::string(textregeln::trimme(geschlecht_text)) +
            "“) - bitte weiblich oder männlich wählen"));
  } else {
    const auto gruende = kadu_kern::pruefe_importzeile(
        {.vorname = z.vorname, .nachname = z.nachname, .klasse = z.klasse},
        erkennung.geschlecht, kadu_kern::jahr_aus_zelle(z.geburt), z.geschlecht, z.geburt, bezugsjahr);
    if (gruende.empty()) {
      ++analyse.gueltige_zeilen;
    } else {
      analyse.problematische_zeilen.push_back(kadu_kern::problemzeile_bilden(z.zeile, z.vorname, z.nachname,
                                                                             z.klasse, z.geschlecht, z.geburt,
                                                                             kadu_kern::gruende_verbinden(gruende)));
    }
  }
  // Independent of the branches above: a row can count as valid and still be listed here.
  if (kadu_kern::name_mit_fragezeichen(z.vorname, z.nachname)) {
    analyse.namen_mit_fragezeichen.push_back({static_cast<std::uint64_t>(z.zeile),
                                              kadu_kern::anzeigetext(kadu_kern::Namensfeld::vorname, z.vorname),
                                              kadu_kern::anzeigetext(kadu_kern::Namensfeld::nachname, z.nachname),
                                              kadu_kern::anzeigetext(kadu_kern::Namensfeld::klasse, z.klasse)});
  }
  // Overwritten, not counted up. With filled sheet rows 2 and 4 and a blank row 3 the result is 4,
  // although two rows were judged. Without data rows it stays 0.
  analyse.gesamt_zeilen = static_cast<std::uint64_t>(z.zeile);
}

}  // namespace

ImportErgebnisOder<ImportAnalyse> analysiere_importdatei(const std::filesystem::path& pfad, std::int64_t bezugsjahr) {
  const bool xlsx = ist_xlsx_datei(pfad);
  auto bytes = importdatei::datei_lesen(pfad);
  if (!bytes) {
    // For text files the read error goes to the caller; for workbooks it becomes a text in the
    // preview.
    if (!xlsx) return std::unexpected(std::move(bytes.error()));
    ImportAnalyse analyse;
    analyse.fehler.push_back("Datei nicht lesbar: " + bytes.error().text());
    return analyse;
  }
  ImportAnalyse analyse;
  importdatei::Kopf kopf;
  // The empty braces are the column choice: the preview works with the automatic mapping alone.
  auto stand = importdatei::zeilen_lesen(*bytes, xlsx, importdatei::Zweck::Analyse, {}, kopf,
                                         [&](const kadu_kern::Importzeile& z) { zeile_pruefen(analyse, z, bezugsjahr); });
  if (!stand) return std::unexpected(std::move(stand.error()));
  if (stand->fehler) {
    // A fresh object keeps the rule that an entry in fehler stands alone; header details already
    // collected in kopf are dropped with it.
    ImportAnalyse nur_fehler;
    nur_fehler.fehler.push_back(std::move(*stand->fehler));
    return nur_fehler;
  }
  analyse.spalten_vorschlaege = std::move(kopf.vorschlaege);
  analyse.mehrdeutige_spalten = std::move(kopf.mehrdeutige);
  analyse.fehlende_spalten = std::move(kopf.fehlende);
  analyse.kopfzeile = std::move(kopf.kopftexte);
  // Reads analyse.kopfzeile, because kopf.kopftexte has just been moved away. kopf.quelle is a
  // plain enum value and still holds.
  if (!analyse.fehlende_spalten.empty()) analyse.kopfzeilen_hinweis = kadu_kern::kopfzeilen_hinweis(analyse.kopfzeile, kopf.quelle);
  analyse.blatt = std::move(kopf.blatt);
  // fehlende_spalten holds field texts, so each is turned back into an Importfeld first; the hints
  // keep the order of the missing fields.
  for (const std::string& feld : analyse.fehlende_spalten) {
    if (const auto f = kadu_kern::importfeld_aus_text(feld)) {
      analyse.gesuchte_kopftexte.push_back(kadu_kern::gesuchte_kopftexte(*f, kopf.quelle));
    }
  }
  return analyse;
}

}  // namespace kadu_daten
