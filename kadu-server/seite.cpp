/*
 * Gives a page handler lazy access to what its request needs and turns failures into answers. The
 * active event is loaded once and hung on the request, so each later step, from opening the
 * database to rendering, works on the same one. The database connection is borrowed on first use
 * and kept in the Seite, while writes normally go through the pool's own write path. Methods that
 * yield data pass errors on as values; those that yield an Antwort turn them into an error page.
 */
#include "kadu-server/seite.hpp"

#include <nlohmann/json.hpp>

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server {

namespace {

// Haengt an der Anfrage: das Ergebnis der einen Bestimmung, auch ein Fehler.
struct BestimmteVeranstaltung {
  // Copies of the result share one event object through the shared_ptr, so the copy held by the
  // request keeps it alive for raw pointers handed out elsewhere.
  kadu_daten::Ergebnis<std::shared_ptr<const VeranstaltungDerAnfrage>> ergebnis;
};

kadu_daten::Ergebnis<std::shared_ptr<const VeranstaltungDerAnfrage>> bestimmen(const Zustand& zustand) {
  auto v = kadu_daten::lade_aktive_veranstaltung(zustand.datenablage);
  if (!v) return std::unexpected(v.error());
  return std::make_shared<const VeranstaltungDerAnfrage>(std::move(*v));
}

}  // namespace

kadu_daten::Ergebnis<std::shared_ptr<const VeranstaltungDerAnfrage>> veranstaltung_der_anfrage(Anfrage& anfrage,
                                                                                           const Zustand& zustand) {
  // Being found is what counts, not success: after a failed load the same error comes back and
  // nothing is loaded again, so one request cannot see first an error and then an event.
  if (const auto* bestimmt = anfrage.erweiterungen().finden<BestimmteVeranstaltung>()) return bestimmt->ergebnis;
  auto ergebnis = bestimmen(zustand);
  anfrage.erweiterungen().setzen(BestimmteVeranstaltung{ergebnis});
  return ergebnis;
}

const VeranstaltungDerAnfrage* bestimmte_veranstaltung(const Anfrage& anfrage) {
  const auto* bestimmt = anfrage.erweiterungen().finden<BestimmteVeranstaltung>();
  // Null covers two cases, nothing determined yet and a failed determination; callers cannot tell
  // them apart here.
  return bestimmt != nullptr && bestimmt->ergebnis ? bestimmt->ergebnis->get() : nullptr;
}

Seite::Seite(Anfrage& anfrage, Zustand& zustand, AnfrageKontext kontext)
    : anfrage_(anfrage), zustand_(zustand), kontext_(std::move(kontext)) {}

const std::string& Seite::parameter(std::string_view name) const {
  // Static, because the method returns a reference that must stay valid when the parameter is
  // absent.
  static const std::string leer;
  const std::string* wert = anfrage_.parameter(name);
  return wert != nullptr ? *wert : leer;
}

std::optional<std::int64_t> Seite::id(std::string_view name) const { return textregeln::lies_ascii_ziffern(parameter(name)); }

std::optional<nlohmann::json> Seite::json() const {
  const std::string& text = anfrage_.koerper();
  // Abgeschnitten ist kein JSON; zu tief wird gar nicht erst geparst.
  if (anfrage_.koerper_zu_gross() || kadu_daten::json_tiefer_als(text, JsonKoerperTiefe)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of a throw; the check
  // below turns it into nullopt.
  auto wert = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (wert.is_discarded()) return std::nullopt;
  return wert;
}

kadu_daten::Ergebnis<const VeranstaltungDerAnfrage*> Seite::veranstaltung() {
  auto v = veranstaltung_der_anfrage(anfrage_, zustand_);
  if (!v) return std::unexpected(v.error());
  // The local shared_ptr ends here, but the request holds another one, so the pointer stays valid
  // as long as the request keeps its extension.
  return v->get();
}

kadu_daten::Ergebnis<kadu_daten::Verbindung*> Seite::datenbank() {
  if (datenbank_) return &**datenbank_;
  auto v = veranstaltung();
  if (!v) return std::unexpected(v.error());
  // A failed borrow is not stored in datenbank_, so a later call tries again, unlike the event,
  // whose error is kept.
  auto db = zustand_.verbindungen.leihe((*v)->pfade.datenbank, zustand_.datenablage.schluessel, zustand_.neuanlage());
  if (!db) return std::unexpected(db.error());
  datenbank_.emplace(std::move(*db));
  return &**datenbank_;
}

kadu_daten::Ergebnis<Seitengrundlage> Seite::grundlage() {
  auto v = veranstaltung();
  if (!v) return std::unexpected(v.error());
  auto db = datenbank();
  if (!db) return std::unexpected(db.error());
  // Holds references into this Seite and its request, so it must not outlive them.
  return Seitengrundlage{**db, **v};
}

kadu_daten::Ergebnis<void> Seite::schreibe(std::move_only_function<void(kadu_daten::Verbindung&)> arbeit) {
  // Auf voller Platte oeffnete die Anfrage nur lesend: dort scheitert das Schreiben mit
  // dem Fehler der Platte, ohne eine Schreibverbindung neben der lesenden zu oeffnen.
  if (datenbank_ && (*datenbank_)->nur_lesend()) {
    arbeit(**datenbank_);
    return {};
  }
  auto v = veranstaltung();
  if (!v) return std::unexpected(v.error());
  return zustand_.verbindungen.schreibe((*v)->pfade.datenbank, zustand_.datenablage.schluessel, zustand_.neuanlage(),
                                        std::move(arbeit));
}

kadu_daten::Ergebnis<Wertungsmodus> Seite::wertungsmodus() {
  auto v = veranstaltung();
  if (!v) return std::unexpected(v.error());
  return (*v)->wertungsmodus();
}

kadu_daten::Ergebnis<std::int64_t> Seite::wettkampfjahr() {
  auto v = veranstaltung();
  if (!v) return std::unexpected(v.error());
  return (*v)->wettkampfjahr;
}

Antwort Seite::rendere(std::string_view vorlage, schablone::Abbildung werte, unsigned status) {
  auto v = veranstaltung();
  if (!v) return fehler(v.error());
  auto html = zustand_.rendere(kontext_, **v, vorlage, schablone::Wert(std::move(werte)));
  // The given status applies only to a rendered page; failures above and here get the error page's
  // own answer.
  if (!html) return interner_fehler(html.error().text());
  return Antwort::html(std::move(*html), status);
}

Antwort Seite::fehler(const kadu_daten::DatenFehler& fehler) const {
  return interner_fehler(datenfehler_text(fehler), fehlerfall_von(fehler));
}

std::expected<std::string, UrlFehler> Seite::url(std::string_view endpunkt, UrlParameter parameter) const {
  return zustand_.routen->url_for(endpunkt, std::move(parameter));
}

Antwort Seite::weiterleiten_zu(std::string_view endpunkt, UrlParameter parameter) const {
  auto ziel = url(endpunkt, std::move(parameter));
  if (!ziel) return interner_fehler(url_fehler_text(ziel.error()));
  return weiterleiten(*ziel);
}

std::optional<Antwort> Seite::zum_gemerkten_filter(std::string_view seitenschluessel, std::string_view endpunkt,
                                                  const Formularpaare& suche) const {
  const auto gemerkt = filter_merken(kontext_.sitzung, seitenschluessel, suche);
  if (!gemerkt) return std::nullopt;
  auto ziel = url(endpunkt);
  if (!ziel) return interner_fehler(url_fehler_text(ziel.error()));
  // The remembered filter is a query string without its question mark: "top10=1" becomes the
  // endpoint's URL followed by "?top10=1".
  return weiterleiten(*ziel + "?" + *gemerkt);
}

Aenderungsquelle Seite::aenderungsquelle() const {
  // The qualifier is needed because the method of the same name hides the free function inside the
  // class.
  return kadu_server::aenderungsquelle(zustand_.datenablage, kontext_);
}

}  // namespace kadu_server
