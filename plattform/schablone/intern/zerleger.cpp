/*
 * Splits a template into a flat token list: text outside tags becomes data tokens, and the inside
 * of {{ }} and {% %} becomes names, numbers, texts and operators. The main loop looks for the next
 * tag opening, emits the text before it and hands the tag to a routine for raw blocks, comments or
 * expressions. These routines share the read position, the line counter and the token list, and
 * each leaves the position just behind what it consumed. A "-" at a tag's end travels as a flag to
 * the next piece of text. The first error ends the run.
 */
#include "plattform/schablone/intern/zerleger.hpp"
#include "plattform/schablone/intern/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <expected>

namespace schablone::intern {

Fehler syntaxfehler(const std::string& vorlage, std::string detail, int zeile) {
  Fehler f(FehlerArt::Syntax, std::move(detail));
  f.vorlage = vorlage;
  f.zeile = zeile;
  return f;
}

namespace {

// ASCII only: a no-break space survives trimming and is an unexpected character inside a tag.
bool ist_ascii_leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view links_ohne_leer(std::string_view s) {
  while (!s.empty() && ist_ascii_leer(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view rechts_ohne_leer(std::string_view s) {
  while (!s.empty() && ist_ascii_leer(s.back())) s.remove_suffix(1);
  return s;
}

// Only '\n' counts, so "\r\n" is one line. The tag and text loops count the same way, which keeps
// the line numbers consistent.
int zeilen_in(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }
bool ist_namensanfang(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ist_namenszeichen(char c) { return ist_namensanfang(c) || ist_ziffer(c); }

int hexwert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For one run only, since zerlege() moves the token list out. zeile_ has to advance with every
// newline that pos_ passes, or later tokens and errors report wrong lines.
class Zerleger {
 public:
  Zerleger(std::string_view quelle, const std::string& name) : q_(quelle), name_(name) {}

  Ergebnis<std::vector<Token>> zerlege() {
    // Carries the "-" of a closing tag, comment or endraw over to the data that follows it.
    bool links_trimmen = false;
    while (pos_ < q_.size()) {
      std::size_t fund = pos_;
      // A "{" opens a tag only before "{", "%" or "#"; otherwise the search moves on by one
      // character. In "{x{{" the first brace stays data and the tag starts at index 2. A "{" as
      // the last character is data too.
      for (;;) {
        fund = q_.find('{', fund);
        if (fund == std::string_view::npos || fund + 1 >= q_.size()) {
          fund = std::string_view::npos;
          break;
        }
        const char c = q_[fund + 1];
        if (c == '{' || c == '%' || c == '#') break;
        ++fund;
      }
      const std::size_t daten_ende = fund == std::string_view::npos ? q_.size() : fund;
      std::string_view daten = q_.substr(pos_, daten_ende - pos_);
      const int daten_zeile = zeile_;
      // Counted before trimming, because trimmed newlines still belong to the source.
      zeile_ += zeilen_in(daten);
      // Trimming on the right is decided by the tag that comes next, so this looks ahead past its
      // two opening characters.
      const bool rechts_trimmen = fund != std::string_view::npos && fund + 2 < q_.size() && q_[fund + 2] == '-';
      if (links_trimmen) daten = links_ohne_leer(daten);
      if (rechts_trimmen) daten = rechts_ohne_leer(daten);
      links_trimmen = false;
      // Data that is empty or trimmed away leaves no token, so two tags may follow each other
      // directly.
      if (!daten.empty()) t_.push_back({Tok::Daten, std::string(daten), daten_zeile});
      if (fund == std::string_view::npos) break;

      const char art = q_[fund + 1];
      pos_ = fund + 2;
      // "-" trimmt davor, "+" ist erlaubt und ändert hier nichts.
      if (pos_ < q_.size() && (q_[pos_] == '-' || q_[pos_] == '+')) ++pos_;
      const int tag_zeile = zeile_;
      // Must come before the general block case, which would tokenise the raw content.
      if (art == '%' && ist_roh_anfang()) {
        auto r = roh(tag_zeile, links_trimmen);
        if (!r) return std::unexpected(std::move(r.error()));
        continue;
      }
      if (art == '#') {
        // The first "#}" ends the comment; comments do not nest.
        const std::size_t ende = q_.find("#}", pos_);
        if (ende == std::string_view::npos) {
          return std::unexpected(syntaxfehler(name_, "Kommentar ohne '#}'", tag_zeile));
        }
        zeile_ += zeilen_in(q_.substr(pos_, ende - pos_));
        // In "{#-#}" the only "-" was already consumed at the opening, so ende equals pos_ and it
        // does not trim the right side as well.
        links_trimmen = ende > pos_ && q_[ende - 1] == '-';
        pos_ = ende + 2;
        continue;
      }
      const bool variable = art == '{';
      t_.push_back({variable ? Tok::VarAnfang : Tok::BlockAnfang, "", tag_zeile});
      auto r = zerlege_tag(variable, tag_zeile, links_trimmen);
      if (!r) return std::unexpected(std::move(r.error()));
    }
    t_.push_back({Tok::Ende, "", zeile_});
    // t_ is a member, so without the move the whole list would be copied.
    return std::move(t_);
  }

 private:
  // Nach "{%" (und Trimmzeichen) steht "raw" als ganzes Wort und dann "%}".
  bool ist_roh_anfang() const {
    // Works on its own position: on false, pos_ is unchanged and the tag is read as a normal
    // block.
    std::size_t p = pos_;
    while (p < q_.size() && ist_ascii_leer(q_[p])) ++p;
    if (q_.substr(p, 3) != "raw") return false;
    p += 3;
    // Keeps a longer name such as "rawx" from counting as raw.
    if (p < q_.size() && ist_namenszeichen(q_[p])) return false;
    while (p < q_.size() && ist_ascii_leer(q_[p])) ++p;
    if (p < q_.size() && q_[p] == '-') ++p;
    return q_.substr(p, 2) == "%}";
  }

  // {% raw %}...{% endraw %} wird unverändert zu Daten; Trimmzeichen wirken wie an
  // anderen Tags.
  Ergebnis<void> roh(int tag_zeile, bool& links_trimmen) {
    // Relies on ist_roh_anfang() having just confirmed this tag: "%}" is certain to be found, and
    // there is a character before it.
    std::size_t p = q_.find("%}", pos_);
    const bool innen_links = q_[p - 1] == '-';
    zeile_ += zeilen_in(q_.substr(pos_, p + 2 - pos_));
    const std::size_t inhalt_anfang = p + 2;
    // Any "{%" that does not open a complete endraw tag is content; the search resumes right
    // behind it. A "{% if %}" or "{% endraw x %}" therefore stays in the text.
    for (std::size_t such = inhalt_anfang;;) {
      const std::size_t tag = q_.find("{%", such);
      if (tag == std::string_view::npos) {
        return std::unexpected(syntaxfehler(name_, "Rohblock ohne 'endraw'", tag_zeile));
      }
      std::size_t k = tag + 2;
      const bool innen_rechts = k < q_.size() && q_[k] == '-';
      if (k < q_.size() && (q_[k] == '-' || q_[k] == '+')) ++k;
      while (k < q_.size() && ist_ascii_leer(q_[k])) ++k;
      if (q_.substr(k, 6) != "endraw" || (k + 6 < q_.size() && ist_namenszeichen(q_[k + 6]))) {
        such = tag + 2;
        continue;
      }
      k += 6;
      while (k < q_.size() && ist_ascii_leer(q_[k])) ++k;
      bool danach_trimmen = false;
      if (k < q_.size() && q_[k] == '-') {
        danach_trimmen = true;
        ++k;
      }
      if (q_.substr(k, 2) != "%}") {
        such = tag + 2;
        continue;
      }
      std::string_view inhalt = q_.substr(inhalt_anfang, tag - inhalt_anfang);
      const int inhalt_zeile = zeile_;
      // Counts content and end tag in one go, after the content's own starting line was saved.
      zeile_ += zeilen_in(q_.substr(inhalt_anfang, k + 2 - inhalt_anfang));
      if (innen_links) inhalt = links_ohne_leer(inhalt);
      if (innen_rechts) inhalt = rechts_ohne_leer(inhalt);
      if (!inhalt.empty()) t_.push_back({Tok::Daten, std::string(inhalt), inhalt_zeile});
      links_trimmen = danach_trimmen;
      pos_ = k + 2;
      return {};
    }
  }

  // Expects pos_ behind the opening and its optional sign. Only ever sets links_trimmen to true;
  // the caller has cleared it beforehand.
  Ergebnis<void> zerlege_tag(bool variable, int tag_zeile, bool& links_trimmen) {
    const std::string_view ende = variable ? "}}" : "%}";
    // Offene Klammern: solange eine offen ist, beendet "}}" oder "%}" das Tag nicht.
    std::string offen;
    for (;;) {
      while (pos_ < q_.size() && ist_ascii_leer(q_[pos_])) {
        if (q_[pos_] == '\n') ++zeile_;
        ++pos_;
      }
      if (pos_ >= q_.size()) {
        // Reports the line where the tag opened, as the end of the source would say little about
        // the place.
        return std::unexpected(syntaxfehler(name_, std::string("'") + std::string(ende) + "' fehlt", tag_zeile));
      }
      const std::string_view rest = q_.substr(pos_);
      // In "{{ {'a': {}}}}" the first two of the four closing braces empty offen, and only then do
      // the last two end the tag.
      if (offen.empty() && rest.starts_with(ende)) {
        t_.push_back({variable ? Tok::VarEnde : Tok::BlockEnde, "", zeile_});
        pos_ += 2;
        return {};
      }
      // Has to precede the operators, or this "-" would become a minus. With a space, as in "-
      // }}", it is an operator.
      if (offen.empty() && rest[0] == '-' && rest.substr(1).starts_with(ende)) {
        t_.push_back({variable ? Tok::VarEnde : Tok::BlockEnde, "", zeile_});
        pos_ += 3;
        links_trimmen = true;
        return {};
      }
      const char c = rest[0];
      if (ist_namensanfang(c)) {
        std::size_t n = 1;
        while (n < rest.size() && ist_namenszeichen(rest[n])) ++n;
        t_.push_back({Tok::Name, std::string(rest.substr(0, n)), zeile_});
        pos_ += n;
      } else if (ist_ziffer(c)) {
        auto r = zahl();
        if (!r) return r;
      } else if (c == '\'' || c == '"') {
        auto r = text(c);
        if (!r) return r;
      } else {
        // Pairs go first, otherwise "<=" would split into "<" and "=". A "!" is valid only as part
        // of "!=".
        static constexpr std::string_view zweier[] = {"//", "**", "==", "!=", "<=", ">="};
        bool gefunden = false;
        for (auto op : zweier) {
          if (rest.starts_with(op)) {
            t_.push_back({Tok::Op, std::string(op), zeile_});
            pos_ += 2;
            gefunden = true;
            break;
          }
        }
        if (gefunden) continue;
        // strchr also finds the terminating zero, so a NUL byte must be excluded to reach the
        // error below.
        if (c != '\0' && std::strchr("+-*/%~|.,:()[]{}=<>", c) != nullptr) {
          if (c == '(' || c == '[' || c == '{') {
            // Stores the expected closing bracket, so a closing one needs only a comparison with
            // the last entry.
            offen += c == '(' ? ')' : (c == '[' ? ']' : '}');
          } else if (c == ')' || c == ']' || c == '}') {
            if (offen.empty()) {
              return std::unexpected(syntaxfehler(name_, std::string("unerwartet: '") + c + "'", zeile_));
            }
            if (offen.back() != c) {
              return std::unexpected(syntaxfehler(
                  name_, std::string("unerwartet: '") + c + "', erwartet '" + offen.back() + "'", zeile_));
            }
            offen.pop_back();
          }
          t_.push_back({Tok::Op, std::string(1, c), zeile_});
          ++pos_;
          continue;
        }
        return std::unexpected(syntaxfehler(name_, std::string("unerwartetes Zeichen '") + c + "'", zeile_));
      }
    }
  }

  std::size_t ziffern(std::size_t p) const {
    // Ziffern mit einzelnen Unterstrichen dazwischen, wie in Python.
    std::size_t n = p;
    // An underscore is taken only if a digit follows: "1_000" is read whole, while "1__0" stops
    // after the 1. Returns the position behind the last digit.
    while (n < q_.size() && ist_ziffer(q_[n])) {
      ++n;
      if (n + 1 < q_.size() && q_[n] == '_' && ist_ziffer(q_[n + 1])) ++n;
    }
    return n;
  }

  Ergebnis<void> zahl() {
    // After a "." only whole digits are read, so "a.1.2" yields two separate indices instead of
    // the float 1.2.
    const bool nach_punkt = !t_.empty() && t_.back().art == Tok::Op && t_.back().text == ".";
    std::size_t n = ziffern(pos_);
    bool gleit = false;
    if (!nach_punkt) {
      if (n + 1 < q_.size() && q_[n] == '.' && ist_ziffer(q_[n + 1])) {
        n = ziffern(n + 1);
        gleit = true;
      }
      if (n < q_.size() && (q_[n] == 'e' || q_[n] == 'E')) {
        std::size_t e = n + 1;
        if (e < q_.size() && (q_[e] == '+' || q_[e] == '-')) ++e;
        // Without a digit the "e" is no exponent: "1e" gives the number 1 and then the name e.
        if (e < q_.size() && ist_ziffer(q_[e])) {
          n = ziffern(e);
          gleit = true;
        }
      }
    }
    std::string s;
    // from_chars does not accept underscores, so they are dropped first.
    for (char c : q_.substr(pos_, n - pos_)) {
      if (c != '_') s += c;
    }
    Token t{gleit ? Tok::Gleit : Tok::Ganz, s, zeile_};
    if (gleit) {
      auto r = std::from_chars(s.data(), s.data() + s.size(), t.f);
      if (r.ec != std::errc()) return std::unexpected(syntaxfehler(name_, "ungültige Zahl " + s, zeile_));
    } else {
      // The sign is an operator token of its own, so the range is checked on the unsigned digits
      // alone.
      auto r = std::from_chars(s.data(), s.data() + s.size(), t.g);
      if (r.ec != std::errc()) return std::unexpected(syntaxfehler(name_, "Zahl zu groß: " + s, zeile_));
    }
    t_.push_back(std::move(t));
    pos_ = n;
    return {};
  }

  Ergebnis<void> text(char quote) {
    // The token and the "not closed" errors carry the line of the opening quote, while zeile_ runs
    // on through a text of several lines.
    const int anfang_zeile = zeile_;
    std::string s;
    std::size_t p = pos_ + 1;
    for (;;) {
      if (p >= q_.size()) return std::unexpected(syntaxfehler(name_, "Textliteral nicht geschlossen", anfang_zeile));
      const char c = q_[p];
      if (c == quote) break;
      if (c == '\n') ++zeile_;
      if (c != '\\') {
        s += c;
        ++p;
        continue;
      }
      if (p + 1 >= q_.size()) return std::unexpected(syntaxfehler(name_, "Textliteral nicht geschlossen", anfang_zeile));
      const char e = q_[p + 1];
      p += 2;
      switch (e) {
        case '\\': s += '\\'; break;
        case '\'': s += '\''; break;
        case '"': s += '"'; break;
        case 'n': s += '\n'; break;
        case 't': s += '\t'; break;
        case 'r': s += '\r'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'v': s += '\v'; break;
        case 'a': s += '\a'; break;
        // A backslash before a newline joins the lines: nothing is added, but the line still
        // counts.
        case '\n': ++zeile_; break;
        case 'x':
        case 'u':
        case 'U': {
          const std::size_t stellen = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
          char32_t cp = 0;
          for (std::size_t i = 0; i < stellen; ++i) {
            // Past the end of the source also counts as no hex digit, so a cut-off escape fails
            // here.
            const int h = p + i < q_.size() ? hexwert(q_[p + i]) : -1;
            if (h < 0) return std::unexpected(syntaxfehler(name_, "ungültige Escape-Folge", zeile_));
            cp = cp * 16 + static_cast<char32_t>(h);
          }
          // Surrogates are not characters and have no valid UTF-8 form.
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::unexpected(syntaxfehler(name_, "ungültige Escape-Folge", zeile_));
          }
          p += stellen;
          // The number is a code point, not a byte: "\xe4" adds the two bytes C3 A4.
          schreibe_utf8(s, cp);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            char32_t cp = static_cast<char32_t>(e - '0');
            // At most three octal digits in all: "\101" runs through 1 and 8 to 65, an "A". The
            // largest, "\777", is 511, so no range check is needed.
            for (int i = 0; i < 2 && p < q_.size() && q_[p] >= '0' && q_[p] <= '7'; ++i, ++p) {
              cp = cp * 8 + static_cast<char32_t>(q_[p] - '0');
            }
            schreibe_utf8(s, cp);
          } else {
            // Unbekannte Folgen bleiben stehen, wie in Python.
            s += '\\';
            s += e;
          }
      }
    }
    t_.push_back({Tok::Text, std::move(s), anfang_zeile});
    pos_ = p + 1;
    return {};
  }

  // Source and name are only referenced and must outlive the instance.
  std::string_view q_;
  const std::string& name_;
  std::size_t pos_ = 0;
  int zeile_ = 1;
  std::vector<Token> t_;
};

}  // namespace

Ergebnis<std::vector<Token>> zerlege(std::string_view quelle, const std::string& name) {
  // A fresh instance per call, so no position, line or token carries over between templates.
  return Zerleger(quelle, name).zerlege();
}

}  // namespace schablone::intern
