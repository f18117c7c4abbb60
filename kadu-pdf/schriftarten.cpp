/*
 * Looks up the regular and bold file of six font ids among the embedded files and hands the
 * finished table out as a span into static storage.
 */
#include "kadu-pdf/schriftarten.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "plattform/einbettung/einbettung.hpp"

namespace kadu_pdf {

namespace schriften_eingebettet {
std::span<const einbettung::Datei> dateien();
}

namespace {

std::string_view schnitt(std::string_view id, std::string_view endung) {
  std::string name = std::string(id) + std::string(endung);
  auto daten = einbettung::finde(schriften_eingebettet::dateien(), name);
  // A missing file is a build mistake, hence a logic_error that escapes through eintraege().
  if (!daten) throw std::logic_error("Schrift nicht eingebettet: " + name);
  return *daten;
}

Schriftart zeile(std::string_view id, std::string_view anzeigename) {
  return {id, anzeigename, schnitt(id, "-regular.ttf"), schnitt(id, "-bold.ttf")};
}

}  // namespace

std::span<const Schriftart> Urkundenschrift::eintraege() const {
  // Initialised once, even with concurrent callers; if schnitt throws, the next call tries again.
  static const std::array<Schriftart, 6> tabelle{
      zeile("liberation-sans", "Liberation Sans"), zeile("noto-sans", "Noto Sans"),
      zeile("open-sans", "Open Sans"),             zeile("roboto", "Roboto"),
      zeile("ibm-plex-sans", "IBM Plex Sans"),     zeile("dejavu-sans", "DejaVu Sans"),
  };
  return tabelle;
}

}  // namespace kadu_pdf
