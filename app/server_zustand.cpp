#include "app/server_zustand.hpp"

#include "kadu-daten/fehlerbericht.hpp"
#include "kadu-daten/protokoll.hpp"
#include "kadu-server/server.hpp"

namespace app {

// Bis der volle Serverzustand gebaut wird: Datenablage und Programmprotokoll; der
// Server liefert damit die statischen Dateien aus.
struct Serverzustand {
  explicit Serverzustand(kadu_daten::Datenablage ablage)
      : datenablage(std::move(ablage)), protokoll(kadu_daten::protokoll_oeffnen(datenablage.datenordner)) {}

  kadu_daten::Datenablage datenablage;
  kadu_daten::Protokoll protokoll;
};

std::shared_ptr<Serverzustand> baue_serverzustand(kadu_daten::Datenablage datenablage, const SchluesselAngaben&) {
  return std::make_shared<Serverzustand>(std::move(datenablage));
}

const std::filesystem::path& datenordner_von(const Serverzustand& zustand) { return zustand.datenablage.datenordner; }

std::error_code starte_server(std::shared_ptr<Serverzustand> zustand, std::uint16_t port) {
  kadu_server::ServerDienste dienste;
  dienste.protokoll = [zustand](std::string_view stufe, std::string_view ziel, std::string_view text) {
    kadu_daten::schreibe_protokollzeile(zustand->protokoll, stufe, ziel, text);
  };
  dienste.fehlerbericht = [zustand](const kadu_server::Ausnahmefall& fall) {
    kadu_daten::FehlerberichtKontext kontext;
    kontext.aufruf = fall.methode + " " + fall.pfad;
    kontext.suchparameter = fall.suchparameter;
    kontext.hauptrechner = fall.hauptrechner;
    kontext.browser = fall.browser;
    const auto& ordner = zustand->datenablage.datenordner;
    kadu_daten::haenge_fehlerbericht_an(
        ordner, kadu_daten::schreibe_fehlerbericht(kadu_daten::fehlerbericht_kennung(zustand->datenablage.jetzt),
                                                   kadu_daten::FehlerberichtArt::Seite, kontext, fall.fehlertext,
                                                   ordner, zustand->datenablage.jetzt));
    kadu_daten::schreibe_protokollzeile(zustand->protokoll, "ERROR", "kadu_tool", fall.fehlertext);
  };
  return kadu_server::starte_server(port, {}, std::move(dienste));
}

}  // namespace app
