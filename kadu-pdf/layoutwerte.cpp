/*
 * Reads layout values from a JSON tree that may be incomplete or wrongly typed. Lookups go through
 * one helper that yields nullptr for a missing parent, a non-object or an absent key, so calls can
 * be chained without checks in between. The typed readers then turn nullptr into a default.
 */
#include "kadu-pdf/intern/layoutwerte.hpp"

#include <nlohmann/json.hpp>

namespace kadu_pdf::intern {

namespace {

const JsonWert* mitglied(const JsonWert* objekt, std::string_view name) {
  if (objekt == nullptr || !objekt->is_object()) return nullptr;
  const auto it = objekt->find(name);
  return it == objekt->end() ? nullptr : &*it;
}

}  // namespace

// The member may be of another type than object; a further lookup in it then yields nullptr.
const JsonWert* typobjekt(const JsonWert* layout, std::string_view typ) { return mitglied(layout, typ); }

const JsonWert* element(const JsonWert* typobjekt, std::string_view name) {
  const JsonWert* wert = mitglied(typobjekt, name);
  return wert != nullptr && wert->is_object() ? wert : nullptr;
}

bool hat(const JsonWert* element, std::string_view eigenschaft) { return mitglied(element, eigenschaft) != nullptr; }

bool ist_zahl(const JsonWert* element, std::string_view eigenschaft) {
  const JsonWert* wert = mitglied(element, eigenschaft);
  return wert != nullptr && wert->is_number();
}

double zahl(const JsonWert* element, std::string_view eigenschaft, double vorgabe) {
  const JsonWert* wert = mitglied(element, eigenschaft);
  return wert != nullptr && wert->is_number() ? wert->get<double>() : vorgabe;
}

// The text "false" counts as true, while null, arrays and objects count as false.
bool flag(const JsonWert* element, std::string_view eigenschaft) {
  const JsonWert* wert = mitglied(element, eigenschaft);
  if (wert == nullptr) return false;
  if (wert->is_boolean()) return wert->get<bool>();
  if (wert->is_number()) return wert->get<double>() != 0;
  if (wert->is_string()) return !wert->get_ref<const std::string&>().empty();
  return false;
}

Ausrichtung ausrichtung(const JsonWert* element, Ausrichtung vorgabe) {
  if (element == nullptr) return vorgabe;
  if (flag(element, "rechtsbuendig")) return Ausrichtung::Rechts;
  // A present but false "zentriert" means left and overrides the default, even when that is Mitte.
  if (hat(element, "zentriert")) return flag(element, "zentriert") ? Ausrichtung::Mitte : Ausrichtung::Links;
  return vorgabe;
}

Seitengroesse seitengroesse(const JsonWert* typobjekt) {
  const JsonWert* seite = element(typobjekt, "seite");
  // A missing side becomes 0, which seite_anlegen rejects.
  return {zahl(seite, "breite_mm"), zahl(seite, "hoehe_mm")};
}

}  // namespace kadu_pdf::intern
