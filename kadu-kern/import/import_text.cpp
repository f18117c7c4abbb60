#include "kadu-kern/import/import_text.hpp"

#include "plattform/text/unicode.hpp"
#include "kadu-kern/intern/zeichensaetze.hpp"
#include "plattform/text/text.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kadu_kern {

namespace {

// Die typischen Buchstaben deutscher und westeuropaeischer Namen.
constexpr std::u32string_view TypischeBuchstaben =
    U"äöüÄÖÜßàáâãåçèéêëìíîïñòóôõùúûýÿÀÁÂÃÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÙÚÛÝ";

// ---------------------------------------------------------------- Trennzeichen

struct MusterFrei {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct KontextFrei {
  void operator()(pcre2_compile_context* kontext) const { pcre2_compile_context_free(kontext); }
};
struct TrefferFrei {
  void operator()(pcre2_match_data* daten) const { pcre2_match_data_free(daten); }
};

struct Zitatmuster {
  std::unique_ptr<pcre2_code, MusterFrei> code;
  std::optional<std::uint32_t> trenner_gruppe;  // die Gruppe "delim", wo es sie gibt
};

// Die vier Muster der Zitatphase, in dieser Reihenfolge versucht.
constexpr std::array<std::string_view, 4> ZitatmusterTexte{
    R"((?sm)(?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?\k<quote>\k<delim>)",
    R"((?sm)(?:^|\n)(?P<quote>["']).*?\k<quote>(?P<delim>[^\w\n"'])(?P<space> ?))",
    R"((?sm)(?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?\k<quote>(?:$|\n))",
    R"((?sm)(?:^|\n)(?P<quote>["']).*?\k<quote>(?:$|\n))",
};

const std::array<Zitatmuster, 4>& zitatmuster() {
  static const std::array<Zitatmuster, 4> muster = [] {
    std::unique_ptr<pcre2_compile_context, KontextFrei> kontext(pcre2_compile_context_create(nullptr));
    if (!kontext || pcre2_set_newline(kontext.get(), PCRE2_NEWLINE_LF) != 0) {
      throw std::runtime_error("PCRE2-Kontext nicht verfuegbar");
    }
    std::array<Zitatmuster, 4> ergebnis;
    for (std::size_t i = 0; i < ZitatmusterTexte.size(); ++i) {
      int fehler = 0;
      PCRE2_SIZE stelle = 0;
      const std::string_view text = ZitatmusterTexte[i];
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                       PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &fehler, &stelle,
                                       kontext.get());
      if (code == nullptr) {
        std::array<PCRE2_UCHAR, 256> meldung{};
        pcre2_get_error_message(fehler, meldung.data(), meldung.size());
        throw std::runtime_error("Zitatmuster " + std::to_string(i + 1) + " nicht uebersetzbar: " +
                                 reinterpret_cast<const char*>(meldung.data()));
      }
      ergebnis[i].code.reset(code);
      const int gruppe = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>("delim"));
      if (gruppe > 0) ergebnis[i].trenner_gruppe = static_cast<std::uint32_t>(gruppe);
    }
    return ergebnis;
  }();
  return muster;
}

// Zaehler in der Reihenfolge des ersten Auftretens; bei Gleichstand gewinnt der fruehere.
struct Zaehler {
  std::vector<std::pair<char, std::int64_t>> werte;

  void erhoehe(char c) {
    for (auto& [zeichen, anzahl] : werte) {
      if (zeichen == c) {
        ++anzahl;
        return;
      }
    }
    werte.emplace_back(c, 1);
  }
  std::optional<char> groesster() const {
    std::optional<std::pair<char, std::int64_t>> bester;
    for (const auto& w : werte) {
      if (!bester || w.second > bester->second) bester = w;
    }
    if (!bester) return std::nullopt;
    return bester->first;
  }
};

// Erste Phase: Trennzeichen vor oder nach einem zitierten Wert.
std::optional<char> trenner_aus_zitaten(std::string_view probe) {
  std::unique_ptr<pcre2_match_data, TrefferFrei> treffer(pcre2_match_data_create(8, nullptr));
  if (!treffer) throw std::bad_alloc();
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(probe.data());
  for (const Zitatmuster& muster : zitatmuster()) {
    bool gefunden = false;
    Zaehler zaehler;
    PCRE2_SIZE start = 0;
    while (start <= probe.size()) {
      const int rc = pcre2_match(muster.code.get(), bytes, probe.size(), start, 0, treffer.get(), nullptr);
      if (rc < 0) break;  // kein weiterer Treffer (oder Grenze der Engine erreicht)
      gefunden = true;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(treffer.get());
      if (muster.trenner_gruppe && static_cast<std::uint32_t>(rc) > *muster.trenner_gruppe) {
        const PCRE2_SIZE a = ov[2 * *muster.trenner_gruppe];
        const PCRE2_SIZE e = ov[2 * *muster.trenner_gruppe + 1];
        if (a != PCRE2_UNSET && e > a && (probe[a] == ',' || probe[a] == ';')) zaehler.erhoehe(probe[a]);
      }
      if (ov[1] > ov[0]) {
        start = ov[1];
      } else {
        if (ov[1] >= probe.size()) break;
        std::size_t naechstes = ov[1];
        textregeln::naechstes_zeichen(probe, naechstes);
        start = naechstes;
      }
    }
    // Das erste Muster mit einem Treffer entscheidet, auch ohne Komma oder Semikolon.
    if (gefunden) return zaehler.groesster();
  }
  return std::nullopt;
}

// Je Haeufigkeit eines Zeichens in einer Zeile die Zahl der Zeilen, in der
// Reihenfolge des ersten Auftretens, und der daraus gebildete Modus.
struct Haeufigkeit {
  std::vector<std::pair<std::size_t, std::int64_t>> tabelle;
  std::optional<std::pair<std::size_t, std::int64_t>> modus;

  void zaehle(std::size_t haeufigkeit) {
    for (auto& [h, zeilen] : tabelle) {
      if (h == haeufigkeit) {
        ++zeilen;
        return;
      }
    }
    tabelle.emplace_back(haeufigkeit, 1);
  }

  void modus_bilden() {
    if (tabelle.size() == 1) {
      if (tabelle.front().first != 0) modus = tabelle.front();
      return;
    }
    std::size_t bester = 0;
    for (std::size_t i = 1; i < tabelle.size(); ++i) {
      if (tabelle[i].second > tabelle[bester].second) bester = i;
    }
    // Die anderen Haeufigkeiten zaehlen gegen den Modus; er kann dabei negativ werden.
    std::int64_t andere = 0;
    for (std::size_t i = 0; i < tabelle.size(); ++i) {
      if (i != bester) andere += tabelle[i].second;
    }
    modus = std::pair{tabelle[bester].first, tabelle[bester].second - andere};
  }
};

// Zweite Phase: ein Zeichen, das in (fast) allen Zeilen gleich oft vorkommt.
std::optional<char> trenner_aus_haeufigkeiten(std::string_view probe) {
  std::vector<std::string_view> zeilen;
  for (std::size_t anfang = 0; anfang <= probe.size();) {
    const std::size_t ende = std::min(probe.find('\n', anfang), probe.size());
    if (ende > anfang) zeilen.push_back(probe.substr(anfang, ende - anfang));
    anfang = ende + 1;
  }
  if (zeilen.empty()) return std::nullopt;

  constexpr std::array<char, 2> Kandidaten{',', ';'};
  std::array<Haeufigkeit, 2> haeufigkeiten;
  std::array<bool, 2> gewaehlt{false, false};
  const std::size_t stueck = std::min<std::size_t>(10, zeilen.size());
  std::size_t durchgang = 0;
  for (std::size_t anfang = 0; anfang < zeilen.size(); anfang += stueck) {
    ++durchgang;
    const std::size_t ende = std::min(anfang + stueck, zeilen.size());
    for (std::size_t z = anfang; z < ende; ++z) {
      for (std::size_t k = 0; k < Kandidaten.size(); ++k) {
        haeufigkeiten[k].zaehle(static_cast<std::size_t>(std::ranges::count(zeilen[z], Kandidaten[k])));
      }
    }
    for (auto& h : haeufigkeiten) h.modus_bilden();

    const auto gesamt = static_cast<double>(std::min(stueck * durchgang, zeilen.size()));
    // Sind einmal Kandidaten gewaehlt, aendern spaetere Stuecke sie nicht mehr.
    // Zehn Stufen von 1.0 bis 0.91: die zehnte Senkung faellt knapp unter 0.9.
    for (double stufe = 1.0; !gewaehlt[0] && !gewaehlt[1] && stufe >= 0.9; stufe -= 0.01) {
      for (std::size_t k = 0; k < Kandidaten.size(); ++k) {
        const auto& modus = haeufigkeiten[k].modus;
        if (modus && modus->first > 0 && modus->second > 0 &&
            static_cast<double>(modus->second) / gesamt >= stufe) {
          gewaehlt[k] = true;
        }
      }
    }
    if (gewaehlt[0] != gewaehlt[1]) return gewaehlt[0] ? Kandidaten[0] : Kandidaten[1];
  }
  // Zwei Kandidaten: die Vorzugsreihenfolge nennt das Komma zuerst.
  if (gewaehlt[0]) return ',';
  return std::nullopt;
}

}  // namespace

double umlaut_wertung(std::string_view text) {
  std::size_t hohe = 0;
  std::size_t typische = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const char32_t zeichen = textregeln::naechstes_zeichen(text, pos);
    ++hohe;
    if (TypischeBuchstaben.find(zeichen) != std::u32string_view::npos) ++typische;
  }
  if (hohe == 0) return 1.0;
  return static_cast<double>(typische) / static_cast<double>(hohe);
}

std::string text_normalisieren(std::string_view text) { return textregeln::nfc(text); }

std::expected<std::string, ImportFehler> erkenne_encoding(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(ImportFehler::datei_leer());
  constexpr std::string_view Bom = "\xEF\xBB\xBF";
  const std::string_view ohne_bom = bytes.starts_with(Bom) ? bytes.substr(Bom.size()) : bytes;
  if (textregeln::ist_utf8(ohne_bom)) return text_normalisieren(ohne_bom);

  // Die Kandidaten lesen alle Bytes, ein BOM eingeschlossen; nur der beste bleibt.
  std::string bester;
  double beste_wertung = -1.0;
  const auto bewerte = [&](std::string kandidat) {
    const double wertung = umlaut_wertung(kandidat);
    if (wertung > beste_wertung) {
      beste_wertung = wertung;
      bester = std::move(kandidat);
    }
  };
  if (auto text = intern::als_windows1252(bytes)) bewerte(std::move(*text));
  bewerte(intern::als_mac_roman(bytes));
  bewerte(intern::als_latin1(bytes));
  return text_normalisieren(bester);
}

std::optional<char> erkenne_dialekt(std::string_view text) {
  std::size_t ende = 0;
  for (std::size_t zeichen = 0; zeichen < 2000 && ende < text.size(); ++zeichen) {
    textregeln::naechstes_zeichen(text, ende);
  }
  const std::string_view probe = text.substr(0, ende);
  if (auto trenner = trenner_aus_zitaten(probe)) return trenner;
  return trenner_aus_haeufigkeiten(probe);
}

}  // namespace kadu_kern
