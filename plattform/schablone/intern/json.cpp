// tojson wie Jinja: json.dumps mit sortierten Schlüsseln und ", "/": ", nur ASCII,
// dazu < > & ' als \u-Folgen, damit die Ausgabe in Skripten und Attributen steht.

#include "plattform/schablone/intern/text.hpp"
#include "plattform/schablone/intern/werkzeug.hpp"

#include <algorithm>
#include <cmath>

namespace schablone::intern {

namespace {

constexpr char Hex[] = "0123456789abcdef";

void u_folge(std::string& ziel, char32_t cp) {
  ziel += "\\u";
  for (int s = 12; s >= 0; s -= 4) ziel += Hex[(cp >> s) & 0xf];
}

// Keys and text values both pass through here. Bytes from 0x80 up are decoded and written as
// escapes, so the output holds ASCII alone.
void schreibe_json_text(std::string& ziel, std::string_view t) {
  ziel += '"';
  for (std::size_t pos = 0; pos < t.size();) {
    const auto c = static_cast<unsigned char>(t[pos]);
    if (c >= 0x80) {
      char32_t cp = naechster_codepunkt(t, pos);
      if (cp >= 0x10000) {
        // Wie Python: außerhalb der Grundebene als Ersatzpaar.
        cp -= 0x10000;
        u_folge(ziel, 0xD800 + (cp >> 10));
        u_folge(ziel, 0xDC00 + (cp & 0x3FF));
      } else {
        u_folge(ziel, cp);
      }
      // naechster_codepunkt has already moved pos past the whole sequence; the ++pos below would
      // skip a byte.
      continue;
    }
    ++pos;
    switch (c) {
      case '"': ziel += "\\\""; break;
      case '\\': ziel += "\\\\"; break;
      case '\n': ziel += "\\n"; break;
      case '\r': ziel += "\\r"; break;
      case '\t': ziel += "\\t"; break;
      case '\b': ziel += "\\b"; break;
      case '\f': ziel += "\\f"; break;
      // A JSON reader turns the escape back into the same character, so the value is unchanged.
      case '<':
      case '>':
      case '&':
      case '\'': u_folge(ziel, c); break;
      default:
        // JSON forbids raw control characters inside strings.
        if (c < 0x20) {
          u_folge(ziel, c);
        } else {
          ziel += static_cast<char>(c);
        }
    }
  }
  ziel += '"';
}

// Appends to the caller's string, which must outlive the writer. schreibe calls folge and
// abbildung, and these call schreibe again one level deeper. On an error the part already written
// stays in ziel_.
class JsonSchreiber {
 public:
  JsonSchreiber(std::string& ziel, int einzug) : ziel_(ziel), einzug_(einzug), grenze_(ziel.size() + MaxText) {}

  Ergebnis<void> schreibe(const Wert& w, int stufe) {
    // The limit counts from the length ziel had at construction, and the test runs again before
    // each nested value.
    if (ziel_.size() > grenze_) return std::unexpected(ungueltig("tojson: Ausgabe zu groß"));
    switch (w.art()) {
      case WertArt::Keins: ziel_ += "null"; return {};
      case WertArt::Bool: ziel_ += w.boolesch() ? "true" : "false"; return {};
      case WertArt::Ganzzahl: schreibe_ganzzahl(ziel_, w.ganzzahl()); return {};
      case WertArt::Gleitkomma: {
        const double f = w.gleitkomma();
        // Not valid JSON, but json.dumps writes the same words.
        if (std::isnan(f)) {
          ziel_ += "NaN";
        } else if (std::isinf(f)) {
          ziel_ += f < 0 ? "-Infinity" : "Infinity";
        } else {
          schreibe_gleitkomma(ziel_, f);
        }
        return {};
      }
      case WertArt::Text: schreibe_json_text(ziel_, w.text()); return {};
      case WertArt::Liste: return folge(w.liste(), stufe);
      case WertArt::Abbildung: return abbildung(*w.abbildung(), stufe);
      case WertArt::Objekt:
        if (w.objekt()->ist_folge()) return folge(w.objekt()->inhalt(), stufe);
        break;
      default: break;
    }
    return std::unexpected(ungueltig("Wert vom Typ '" + std::string(w.typname()) + "' lässt sich nicht als JSON schreiben"));
  }

 private:
  void trenne(bool erst, int stufe) {
    // With indentation a line break follows the comma, so no blank is put there.
    if (!erst) ziel_ += einzug_ > 0 ? "," : ", ";
    if (einzug_ > 0) zeile(stufe);
  }
  void zeile(int stufe) {
    ziel_ += '\n';
    ziel_.append(static_cast<std::size_t>(einzug_) * static_cast<std::size_t>(stufe), ' ');
  }

  Ergebnis<void> folge(std::span<const Wert> elemente, int stufe) {
    // Stays on one line even with indentation.
    if (elemente.empty()) {
      ziel_ += "[]";
      return {};
    }
    ziel_ += '[';
    bool erst = true;
    for (const Wert& e : elemente) {
      trenne(erst, stufe + 1);
      erst = false;
      if (auto r = schreibe(e, stufe + 1); !r) return r;
    }
    if (einzug_ > 0) zeile(stufe);
    ziel_ += ']';
    return {};
  }

  Ergebnis<void> abbildung(const Abbildung& m, int stufe) {
    if (m.leer()) {
      ziel_ += "{}";
      return {};
    }
    // Bytefolge von UTF-8 ordnet wie die Codepunkte, wie Pythons sort_keys.
    std::vector<const Abbildung::Eintrag*> sortiert;
    // Pointers into m, so the entries themselves need not be moved for sorting.
    for (const auto& e : m) sortiert.push_back(&e);
    std::sort(sortiert.begin(), sortiert.end(), [](const auto* a, const auto* b) { return a->schluessel < b->schluessel; });
    ziel_ += '{';
    bool erst = true;
    for (const auto* e : sortiert) {
      trenne(erst, stufe + 1);
      erst = false;
      schreibe_json_text(ziel_, e->schluessel);
      ziel_ += ": ";
      if (auto r = schreibe(e->wert, stufe + 1); !r) return r;
    }
    if (einzug_ > 0) zeile(stufe);
    ziel_ += '}';
    return {};
  }

  std::string& ziel_;
  int einzug_;
  std::size_t grenze_;
};

}  // namespace

Ergebnis<void> schreibe_json(std::string& ziel, const Wert& w, int einzug) {
  return JsonSchreiber(ziel, einzug).schreibe(w, 0);
}

}  // namespace schablone::intern
