#include "plattform/schablone/intern/ast.hpp"
#include "plattform/schablone/intern/text.hpp"

#include <charconv>
#include <cstring>

namespace schablone::intern {

namespace {

// ---------------------------------------------------------------- Zerlegung

enum class Tok : std::uint8_t { Daten, VarAnfang, VarEnde, BlockAnfang, BlockEnde, Name, Text, Ganz, Gleit, Op, Ende };

struct Token {
  Tok art;
  std::string text;  // Name, Operator, Textinhalt, Daten
  int zeile;
  std::int64_t g = 0;
  double f = 0;
};

constexpr int MaxTiefe = 100;

Fehler syntaxfehler(const std::string& vorlage, std::string detail, int zeile) {
  Fehler f(FehlerArt::Syntax, std::move(detail));
  f.vorlage = vorlage;
  f.zeile = zeile;
  return f;
}

bool ist_ascii_leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view links_ohne_leer(std::string_view s) {
  while (!s.empty() && ist_ascii_leer(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view rechts_ohne_leer(std::string_view s) {
  while (!s.empty() && ist_ascii_leer(s.back())) s.remove_suffix(1);
  return s;
}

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

class Zerleger {
 public:
  Zerleger(std::string_view quelle, const std::string& name) : q_(quelle), name_(name) {}

  Ergebnis<std::vector<Token>> zerlege() {
    bool links_trimmen = false;
    while (pos_ < q_.size()) {
      std::size_t fund = pos_;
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
      zeile_ += zeilen_in(daten);
      const bool rechts_trimmen = fund != std::string_view::npos && fund + 2 < q_.size() && q_[fund + 2] == '-';
      if (links_trimmen) daten = links_ohne_leer(daten);
      if (rechts_trimmen) daten = rechts_ohne_leer(daten);
      links_trimmen = false;
      if (!daten.empty()) t_.push_back({Tok::Daten, std::string(daten), daten_zeile});
      if (fund == std::string_view::npos) break;

      const char art = q_[fund + 1];
      pos_ = fund + 2 + (rechts_trimmen ? 1 : 0);
      const int tag_zeile = zeile_;
      if (art == '#') {
        const std::size_t ende = q_.find("#}", pos_);
        if (ende == std::string_view::npos) {
          return std::unexpected(syntaxfehler(name_, "Kommentar ohne '#}'", tag_zeile));
        }
        zeile_ += zeilen_in(q_.substr(pos_, ende - pos_));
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
    return std::move(t_);
  }

 private:
  Ergebnis<void> zerlege_tag(bool variable, int tag_zeile, bool& links_trimmen) {
    const std::string_view ende = variable ? "}}" : "%}";
    for (;;) {
      while (pos_ < q_.size() && ist_ascii_leer(q_[pos_])) {
        if (q_[pos_] == '\n') ++zeile_;
        ++pos_;
      }
      if (pos_ >= q_.size()) {
        return std::unexpected(syntaxfehler(name_, std::string("'") + std::string(ende) + "' fehlt", tag_zeile));
      }
      const std::string_view rest = q_.substr(pos_);
      if (rest.starts_with(ende)) {
        t_.push_back({variable ? Tok::VarEnde : Tok::BlockEnde, "", zeile_});
        pos_ += 2;
        return {};
      }
      if (rest[0] == '-' && rest.substr(1).starts_with(ende)) {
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
        if (std::strchr("+-*/%~|.,:()[]{}=<>", c) != nullptr) {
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
    while (n < q_.size() && ist_ziffer(q_[n])) {
      ++n;
      if (n + 1 < q_.size() && q_[n] == '_' && ist_ziffer(q_[n + 1])) ++n;
    }
    return n;
  }

  Ergebnis<void> zahl() {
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
        if (e < q_.size() && ist_ziffer(q_[e])) {
          n = ziffern(e);
          gleit = true;
        }
      }
    }
    std::string s;
    for (char c : q_.substr(pos_, n - pos_)) {
      if (c != '_') s += c;
    }
    Token t{gleit ? Tok::Gleit : Tok::Ganz, s, zeile_};
    if (gleit) {
      auto r = std::from_chars(s.data(), s.data() + s.size(), t.f);
      if (r.ec != std::errc()) return std::unexpected(syntaxfehler(name_, "ungültige Zahl " + s, zeile_));
    } else {
      auto r = std::from_chars(s.data(), s.data() + s.size(), t.g);
      if (r.ec != std::errc()) return std::unexpected(syntaxfehler(name_, "Zahl zu groß: " + s, zeile_));
    }
    t_.push_back(std::move(t));
    pos_ = n;
    return {};
  }

  Ergebnis<void> text(char quote) {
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
        case '\n': ++zeile_; break;
        case 'x':
        case 'u':
        case 'U': {
          const std::size_t stellen = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
          char32_t cp = 0;
          for (std::size_t i = 0; i < stellen; ++i) {
            const int h = p + i < q_.size() ? hexwert(q_[p + i]) : -1;
            if (h < 0) return std::unexpected(syntaxfehler(name_, "ungültige Escape-Folge", zeile_));
            cp = cp * 16 + static_cast<char32_t>(h);
          }
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::unexpected(syntaxfehler(name_, "ungültige Escape-Folge", zeile_));
          }
          p += stellen;
          schreibe_utf8(s, cp);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            char32_t cp = static_cast<char32_t>(e - '0');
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

  std::string_view q_;
  const std::string& name_;
  std::size_t pos_ = 0;
  int zeile_ = 1;
  std::vector<Token> t_;
};

// ---------------------------------------------------------------- Zergliederung

template <class T>
std::unexpected<Fehler> fehler_von(Ergebnis<T>& e) {
  return std::unexpected(std::move(e.error()));
}

class Parser {
 public:
  Parser(Umgebung::Impl& u, std::vector<Token> t, Vorlage& v) : u_(u), t_(std::move(t)), v_(v) {}

  Ergebnis<void> parse() {
    auto k = koerper({});
    if (!k) return fehler_von(k);
    v_.koerper = std::move(*k);
    return {};
  }

 private:
  // ------------------------------------------------ Hilfen

  const Token& akt() const { return t_[i_]; }
  const Token& voraus(std::size_t n = 1) const { return t_[std::min(i_ + n, t_.size() - 1)]; }
  void weiter() {
    if (i_ + 1 < t_.size()) ++i_;
  }
  bool ist_op(std::string_view op) const { return akt().art == Tok::Op && akt().text == op; }
  bool ist_name(std::string_view n) const { return akt().art == Tok::Name && akt().text == n; }

  static std::string beschreibe(const Token& t) {
    switch (t.art) {
      case Tok::Daten: return "Text";
      case Tok::VarAnfang: return "'{{'";
      case Tok::VarEnde: return "'}}'";
      case Tok::BlockAnfang: return "'{%'";
      case Tok::BlockEnde: return "'%}'";
      case Tok::Name:
      case Tok::Op: return "'" + t.text + "'";
      case Tok::Text: return "Textliteral";
      case Tok::Ganz:
      case Tok::Gleit: return "Zahl " + t.text;
      case Tok::Ende: return "Ende der Vorlage";
    }
    return "?";
  }

  std::unexpected<Fehler> fehler(std::string detail, int zeile) const {
    return std::unexpected(syntaxfehler(v_.name, std::move(detail), zeile));
  }
  std::unexpected<Fehler> unerwartet() const { return fehler("unerwartet: " + beschreibe(akt()), akt().zeile); }
  std::unexpected<Fehler> erwartet(std::string_view was) const {
    return fehler(std::string(was) + " erwartet, gefunden " + beschreibe(akt()), akt().zeile);
  }

  Ergebnis<void> erwarte_op(std::string_view op) {
    if (!ist_op(op)) return erwartet("'" + std::string(op) + "'");
    weiter();
    return {};
  }
  Ergebnis<void> erwarte_blockende() {
    if (akt().art != Tok::BlockEnde) return erwartet("'%}'");
    weiter();
    return {};
  }
  Ergebnis<std::string> erwarte_name() {
    if (akt().art != Tok::Name) return erwartet("Name");
    std::string n = akt().text;
    weiter();
    return n;
  }

  Ziel ziel(std::string name) {
    const std::uint32_t id = u_.symbol(name);
    return Ziel{id, std::move(name)};
  }

  // ------------------------------------------------ Anweisungen

  // Liest bis zu einem Block-Tag, dessen Name in `enden` steht; das Tag bleibt stehen.
  Ergebnis<Koerper> koerper(std::initializer_list<std::string_view> enden) {
    if (++tiefe_ > MaxTiefe) return fehler("zu tief verschachtelt", akt().zeile);
    Koerper k;
    for (;;) {
      const Token& t = akt();
      switch (t.art) {
        case Tok::Daten:
          k.push_back(std::make_unique<Daten>(t.zeile, t.text));
          weiter();
          break;
        case Tok::VarAnfang: {
          const int z = t.zeile;
          weiter();
          auto e = ausdruck();
          if (!e) return fehler_von(e);
          if (akt().art != Tok::VarEnde) return erwartet("'}}'");
          weiter();
          k.push_back(std::make_unique<Ausgabe>(z, std::move(*e)));
          break;
        }
        case Tok::BlockAnfang: {
          const Token& n = voraus();
          if (n.art != Tok::Name) {
            weiter();
            return erwartet("Name einer Anweisung");
          }
          for (auto e : enden) {
            if (n.text == e) {
              --tiefe_;
              return k;
            }
          }
          const int z = t.zeile;
          weiter();
          auto a = anweisung(z);
          if (!a) return fehler_von(a);
          if (*a) k.push_back(std::move(*a));
          break;
        }
        case Tok::Ende: {
          if (enden.size() == 0) {
            --tiefe_;
            return k;
          }
          std::string liste;
          for (auto e : enden) {
            if (!liste.empty()) liste += " oder ";
            liste += "'" + std::string(e) + "'";
          }
          return fehler(liste + " erwartet, gefunden Ende der Vorlage", t.zeile);
        }
        default: return unerwartet();
      }
    }
  }

  // Verbraucht "{% name" eines Endtags oder Zwischentags.
  std::string nimm_tagname() {
    weiter();  // {%
    std::string n = akt().text;
    weiter();
    return n;
  }

  Ergebnis<AnweisungPtr> anweisung(int z) {
    auto name = erwarte_name();
    if (!name) return fehler_von(name);
    const std::string& n = *name;
    if (n == "if") return wenn(z);
    if (n == "for") return fuer(z);
    if (n == "set") return setze(z);
    if (n == "block") return block(z);
    if (n == "extends") return erweitert(z);
    if (n == "macro") return makro(z);
    if (n == "with") return mit(z);
    static constexpr std::string_view zwischen[] = {"elif", "else", "endif", "endfor", "endblock",
                                                    "endmacro", "endwith", "endset"};
    for (auto e : zwischen) {
      if (n == e) return fehler("unerwartete Anweisung '" + n + "'", z);
    }
    return fehler("unbekannte Anweisung '" + n + "'", z);
  }

  Ergebnis<AnweisungPtr> wenn(int z) {
    auto w = std::make_unique<Wenn>(z);
    auto bed = ausdruck();
    if (!bed) return fehler_von(bed);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"elif", "else", "endif"});
    if (!k) return fehler_von(k);
    w->zweige.emplace_back(std::move(*bed), std::move(*k));
    for (;;) {
      const std::string tag = nimm_tagname();
      if (tag == "elif") {
        auto b = ausdruck();
        if (!b) return fehler_von(b);
        if (auto r = erwarte_blockende(); !r) return fehler_von(r);
        auto kk = koerper({"elif", "else", "endif"});
        if (!kk) return fehler_von(kk);
        w->zweige.emplace_back(std::move(*b), std::move(*kk));
      } else if (tag == "else") {
        if (auto r = erwarte_blockende(); !r) return fehler_von(r);
        auto kk = koerper({"endif"});
        if (!kk) return fehler_von(kk);
        w->sonst = std::move(*kk);
        nimm_tagname();
        break;
      } else {
        break;
      }
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return w;
  }

  Ergebnis<std::vector<Ziel>> ziele() {
    std::vector<Ziel> z;
    const bool klammer = ist_op("(");
    if (klammer) weiter();
    for (;;) {
      auto n = erwarte_name();
      if (!n) return fehler_von(n);
      z.push_back(ziel(std::move(*n)));
      if (!ist_op(",")) break;
      weiter();
      if (klammer && ist_op(")")) break;
    }
    if (klammer) {
      if (auto r = erwarte_op(")"); !r) return fehler_von(r);
    }
    return z;
  }

  Ergebnis<AnweisungPtr> fuer(int z) {
    auto f = std::make_unique<Fuer>(z);
    f->loop_id = u_.loop_id;
    auto zi = ziele();
    if (!zi) return fehler_von(zi);
    f->ziele = std::move(*zi);
    if (!ist_name("in")) return erwartet("'in'");
    weiter();
    auto folge = tupel([this] { return oder(); });
    if (!folge) return fehler_von(folge);
    f->folge = std::move(*folge);
    if (ist_name("if")) return fehler("Filter in for werden nicht unterstützt", akt().zeile);
    if (ist_name("recursive")) return fehler("rekursive Schleifen werden nicht unterstützt", akt().zeile);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"else", "endfor"});
    if (!k) return fehler_von(k);
    f->koerper = std::move(*k);
    if (nimm_tagname() == "else") {
      if (auto r = erwarte_blockende(); !r) return fehler_von(r);
      auto s = koerper({"endfor"});
      if (!s) return fehler_von(s);
      f->sonst = std::move(*s);
      nimm_tagname();
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return f;
  }

  Ergebnis<AnweisungPtr> setze(int z) {
    auto zi = ziele();
    if (!zi) return fehler_von(zi);
    if (ist_op("=")) {
      weiter();
      auto w = tupel([this] { return ausdruck(); });
      if (!w) return fehler_von(w);
      if (auto r = erwarte_blockende(); !r) return fehler_von(r);
      auto s = std::make_unique<Setze>(z);
      s->ziele = std::move(*zi);
      s->wert = std::move(*w);
      return s;
    }
    if (zi->size() != 1) return erwartet("'='");
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto s = std::make_unique<SetzeBlock>(z, std::move((*zi)[0]));
    auto k = koerper({"endset"});
    if (!k) return fehler_von(k);
    s->koerper = std::move(*k);
    nimm_tagname();
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return s;
  }

  Ergebnis<AnweisungPtr> block(int z) {
    auto n = erwarte_name();
    if (!n) return fehler_von(n);
    for (const Block* b : v_.bloecke) {
      if (b->name == *n) return fehler("Block '" + *n + "' ist mehrfach definiert", z);
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto b = std::make_unique<Block>(z, u_.symbol(*n), *n, &v_);
    v_.bloecke.push_back(b.get());
    auto k = koerper({"endblock"});
    if (!k) return fehler_von(k);
    b->koerper = std::move(*k);
    nimm_tagname();
    if (akt().art == Tok::Name) {
      if (akt().text != *n) {
        return fehler("'endblock " + akt().text + "' passt nicht zu Block '" + *n + "'", akt().zeile);
      }
      weiter();
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return b;
  }

  Ergebnis<AnweisungPtr> erweitert(int z) {
    auto e = ausdruck();
    if (!e) return fehler_von(e);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return std::make_unique<Erweitert>(z, std::move(*e));
  }

  Ergebnis<AnweisungPtr> makro(int z) {
    auto n = erwarte_name();
    if (!n) return fehler_von(n);
    auto m = std::make_unique<Makro>(z, ziel(*n), &v_);
    if (auto r = erwarte_op("("); !r) return fehler_von(r);
    while (!ist_op(")")) {
      auto p = erwarte_name();
      if (!p) return fehler_von(p);
      for (const auto& vorhanden : m->parameter) {
        if (vorhanden.ziel.name == *p) return fehler("Parameter '" + *p + "' doppelt", akt().zeile);
      }
      Makro::Parameter par{ziel(*p), nullptr};
      if (ist_op("=")) {
        weiter();
        auto v = ausdruck();
        if (!v) return fehler_von(v);
        par.vorgabe = std::move(*v);
      } else if (!m->parameter.empty() && m->parameter.back().vorgabe) {
        return fehler("Parameter ohne Vorgabe nach einem mit Vorgabe", akt().zeile);
      }
      m->parameter.push_back(std::move(par));
      if (!ist_op(",")) break;
      weiter();
    }
    if (auto r = erwarte_op(")"); !r) return fehler_von(r);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"endmacro"});
    if (!k) return fehler_von(k);
    m->koerper = std::move(*k);
    nimm_tagname();
    if (akt().art == Tok::Name) weiter();
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return m;
  }

  Ergebnis<AnweisungPtr> mit(int z) {
    auto m = std::make_unique<Mit>(z);
    while (akt().art != Tok::BlockEnde) {
      auto n = erwarte_name();
      if (!n) return fehler_von(n);
      if (auto r = erwarte_op("="); !r) return fehler_von(r);
      auto w = ausdruck();
      if (!w) return fehler_von(w);
      m->zuweisungen.emplace_back(ziel(std::move(*n)), std::move(*w));
      if (!ist_op(",")) break;
      weiter();
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"endwith"});
    if (!k) return fehler_von(k);
    m->koerper = std::move(*k);
    nimm_tagname();
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return m;
  }

  // ------------------------------------------------ Ausdrücke

  // Ein Ausdruck oder, mit Kommas, ein Tupel ohne Klammern.
  template <class F>
  Ergebnis<AusdruckPtr> tupel(F teil) {
    const int z = akt().zeile;
    auto e = teil();
    if (!e || !ist_op(",")) return e;
    auto liste = std::make_unique<ListeBauen>(z);
    liste->elemente.push_back(std::move(*e));
    while (ist_op(",")) {
      weiter();
      if (akt().art == Tok::BlockEnde) break;
      auto n = teil();
      if (!n) return n;
      liste->elemente.push_back(std::move(*n));
    }
    return falte(std::move(liste));
  }

  static AusdruckPtr falte(std::unique_ptr<ListeBauen> liste) {
    Liste werte;
    for (const auto& e : liste->elemente) {
      const Wert* k = e->konstante();
      if (!k) return liste;
      werte.push_back(*k);
    }
    return std::make_unique<Konstante>(liste->zeile, Wert(std::move(werte)));
  }

  Ergebnis<AusdruckPtr> ausdruck() {
    if (++tiefe_ > MaxTiefe) return fehler("zu tief verschachtelt", akt().zeile);
    auto a = oder();
    if (!a) return a;
    while (ist_name("if")) {
      const int z = akt().zeile;
      weiter();
      auto b = oder();
      if (!b) return b;
      AusdruckPtr sonst;
      if (ist_name("else")) {
        weiter();
        auto c = ausdruck();
        if (!c) return c;
        sonst = std::move(*c);
      }
      *a = std::make_unique<Bedingt>(z, std::move(*b), std::move(*a), std::move(sonst));
    }
    --tiefe_;
    return a;
  }

  Ergebnis<AusdruckPtr> oder() {
    auto l = und();
    if (!l) return l;
    while (ist_name("or")) {
      const int z = akt().zeile;
      weiter();
      auto r = und();
      if (!r) return r;
      *l = std::make_unique<Logik>(z, false, std::move(*l), std::move(*r));
    }
    return l;
  }

  Ergebnis<AusdruckPtr> und() {
    auto l = nicht();
    if (!l) return l;
    while (ist_name("and")) {
      const int z = akt().zeile;
      weiter();
      auto r = nicht();
      if (!r) return r;
      *l = std::make_unique<Logik>(z, true, std::move(*l), std::move(*r));
    }
    return l;
  }

  Ergebnis<AusdruckPtr> nicht() {
    if (ist_name("not")) {
      const int z = akt().zeile;
      if (++tiefe_ > MaxTiefe) return fehler("zu tief verschachtelt", z);
      weiter();
      auto x = nicht();
      if (!x) return x;
      --tiefe_;
      return std::make_unique<Nicht>(z, std::move(*x));
    }
    return vergleich();
  }

  Ergebnis<AusdruckPtr> vergleich() {
    const int z = akt().zeile;
    auto erst = summe();
    if (!erst) return erst;
    std::unique_ptr<Vergleich> v;
    for (;;) {
      Vergleichsop op;
      if (akt().art == Tok::Op && akt().text == "==") {
        op = Vergleichsop::Gleich;
      } else if (ist_op("!=")) {
        op = Vergleichsop::Ungleich;
      } else if (ist_op("<")) {
        op = Vergleichsop::Kleiner;
      } else if (ist_op("<=")) {
        op = Vergleichsop::KleinerGleich;
      } else if (ist_op(">")) {
        op = Vergleichsop::Groesser;
      } else if (ist_op(">=")) {
        op = Vergleichsop::GroesserGleich;
      } else if (ist_name("in")) {
        op = Vergleichsop::In;
      } else if (ist_name("not") && voraus().art == Tok::Name && voraus().text == "in") {
        op = Vergleichsop::NichtIn;
        weiter();
      } else {
        break;
      }
      weiter();
      auto r = summe();
      if (!r) return r;
      if (!v) v = std::make_unique<Vergleich>(z, std::move(*erst));
      v->weitere.emplace_back(op, std::move(*r));
    }
    if (v) return v;
    return erst;
  }

  Ergebnis<AusdruckPtr> summe() {
    auto l = verkettung();
    if (!l) return l;
    while (ist_op("+") || ist_op("-")) {
      const Rechenop op = ist_op("+") ? Rechenop::Plus : Rechenop::Minus;
      const int z = akt().zeile;
      weiter();
      auto r = verkettung();
      if (!r) return r;
      *l = std::make_unique<Rechnung>(z, op, std::move(*l), std::move(*r));
    }
    return l;
  }

  Ergebnis<AusdruckPtr> verkettung() {
    auto l = produkt();
    if (!l) return l;
    while (ist_op("~")) {
      const int z = akt().zeile;
      weiter();
      auto r = produkt();
      if (!r) return r;
      *l = std::make_unique<Rechnung>(z, Rechenop::Verketten, std::move(*l), std::move(*r));
    }
    return l;
  }

  Ergebnis<AusdruckPtr> produkt() {
    auto l = unaer(true);
    if (!l) return l;
    for (;;) {
      Rechenop op;
      if (ist_op("*")) {
        op = Rechenop::Mal;
      } else if (ist_op("/")) {
        op = Rechenop::Geteilt;
      } else if (ist_op("//")) {
        op = Rechenop::Ganzteil;
      } else if (ist_op("%")) {
        op = Rechenop::Rest;
      } else {
        break;
      }
      const int z = akt().zeile;
      weiter();
      auto r = unaer(true);
      if (!r) return r;
      *l = std::make_unique<Rechnung>(z, op, std::move(*l), std::move(*r));
    }
    return l;
  }

  Ergebnis<AusdruckPtr> unaer(bool mit_filter) {
    Ergebnis<AusdruckPtr> knoten = nullptr;
    if (ist_op("-") || ist_op("+")) {
      const bool negativ = ist_op("-");
      const int z = akt().zeile;
      if (++tiefe_ > MaxTiefe) return fehler("zu tief verschachtelt", z);
      weiter();
      auto x = unaer(false);
      if (!x) return x;
      --tiefe_;
      knoten = std::make_unique<Vorzeichen>(z, negativ, std::move(*x));
    } else {
      knoten = primaer();
      if (!knoten) return knoten;
    }
    knoten = postfix(std::move(*knoten));
    if (!knoten || !mit_filter) return knoten;
    return filterausdruck(std::move(*knoten));
  }

  Ergebnis<AusdruckPtr> primaer() {
    const Token& t = akt();
    const int z = t.zeile;
    switch (t.art) {
      case Tok::Name: {
        std::string n = t.text;
        weiter();
        if (n == "true" || n == "True") return std::make_unique<Konstante>(z, Wert(true));
        if (n == "false" || n == "False") return std::make_unique<Konstante>(z, Wert(false));
        if (n == "none" || n == "None") return std::make_unique<Konstante>(z, Wert::keins());
        const std::uint32_t id = u_.symbol(n);
        return std::make_unique<Name>(z, id, std::move(n));
      }
      case Tok::Text: {
        std::string s;
        while (akt().art == Tok::Text) {
          s += akt().text;
          weiter();
        }
        return std::make_unique<Konstante>(z, Wert(std::move(s)));
      }
      case Tok::Ganz: {
        const std::int64_t g = t.g;
        weiter();
        return std::make_unique<Konstante>(z, Wert(g));
      }
      case Tok::Gleit: {
        const double f = t.f;
        weiter();
        return std::make_unique<Konstante>(z, Wert(f));
      }
      case Tok::Op:
        if (t.text == "(") {
          weiter();
          if (ist_op(")")) {
            weiter();
            return std::make_unique<Konstante>(z, Wert(Liste{}));
          }
          auto e = ausdruck();
          if (!e) return e;
          if (ist_op(",")) {
            auto liste = std::make_unique<ListeBauen>(z);
            liste->elemente.push_back(std::move(*e));
            while (ist_op(",")) {
              weiter();
              if (ist_op(")")) break;
              auto n = ausdruck();
              if (!n) return n;
              liste->elemente.push_back(std::move(*n));
            }
            if (auto r = erwarte_op(")"); !r) return fehler_von(r);
            return falte(std::move(liste));
          }
          if (auto r = erwarte_op(")"); !r) return fehler_von(r);
          return e;
        }
        if (t.text == "[") {
          weiter();
          auto liste = std::make_unique<ListeBauen>(z);
          while (!ist_op("]")) {
            auto n = ausdruck();
            if (!n) return n;
            liste->elemente.push_back(std::move(*n));
            if (!ist_op(",")) break;
            weiter();
          }
          if (auto r = erwarte_op("]"); !r) return fehler_von(r);
          return falte(std::move(liste));
        }
        if (t.text == "{") return fehler("Abbildungsliterale werden nicht unterstützt", z);
        return unerwartet();
      default: return unerwartet();
    }
  }

  Ergebnis<AusdruckPtr> postfix(AusdruckPtr knoten) {
    for (;;) {
      const int z = akt().zeile;
      if (ist_op(".")) {
        weiter();
        if (akt().art == Tok::Name) {
          std::string n = akt().text;
          weiter();
          if (ist_op("(")) {
            auto a = argumente();
            if (!a) return fehler_von(a);
            knoten = std::make_unique<Methodenaufruf>(z, std::move(knoten), std::move(n), std::move(*a));
          } else {
            knoten = std::make_unique<Attribut>(z, std::move(knoten), std::move(n));
          }
        } else if (akt().art == Tok::Ganz) {
          auto k = std::make_unique<Konstante>(z, Wert(akt().g));
          weiter();
          knoten = std::make_unique<Index>(z, std::move(knoten), std::move(k));
        } else {
          return erwartet("Attributname");
        }
      } else if (ist_op("[")) {
        weiter();
        auto s = ausdruck();
        if (!s) return s;
        if (ist_op(":")) return fehler("Teilfolgen mit ':' werden nicht unterstützt", akt().zeile);
        if (auto r = erwarte_op("]"); !r) return fehler_von(r);
        knoten = std::make_unique<Index>(z, std::move(knoten), std::move(*s));
      } else if (ist_op("(")) {
        auto r = aufruf(std::move(knoten));
        if (!r) return r;
        knoten = std::move(*r);
      } else {
        return knoten;
      }
    }
  }

  Ergebnis<AusdruckPtr> aufruf(AusdruckPtr ziel) {
    const int z = akt().zeile;
    auto a = argumente();
    if (!a) return fehler_von(a);
    if (const auto* n = dynamic_cast<const Name*>(ziel.get()); n && n->name == "super") {
      if (!a->positionelle.empty() || !a->benannte.empty()) return fehler("super() nimmt keine Argumente", z);
      return std::make_unique<Superaufruf>(z);
    }
    return std::make_unique<Aufruf>(z, std::move(ziel), std::move(*a));
  }

  Ergebnis<Argliste> argumente() {
    Argliste a;
    if (auto r = erwarte_op("("); !r) return fehler_von(r);
    while (!ist_op(")")) {
      if (akt().art == Tok::Name && voraus().art == Tok::Op && voraus().text == "=") {
        std::string n = akt().text;
        weiter();
        weiter();
        auto w = ausdruck();
        if (!w) return fehler_von(w);
        for (const auto& [vorhanden, _] : a.benannte) {
          if (vorhanden == n) return fehler("Argument '" + n + "' doppelt", akt().zeile);
        }
        a.benannte.emplace_back(std::move(n), std::move(*w));
      } else {
        if (!a.benannte.empty()) return fehler("positionelles Argument nach benanntem", akt().zeile);
        auto w = ausdruck();
        if (!w) return fehler_von(w);
        a.positionelle.push_back(std::move(*w));
      }
      if (!ist_op(",")) break;
      weiter();
    }
    if (auto r = erwarte_op(")"); !r) return fehler_von(r);
    return a;
  }

  Ergebnis<std::string> gepunkteter_name() {
    auto n = erwarte_name();
    if (!n) return n;
    while (ist_op(".") && voraus().art == Tok::Name) {
      weiter();
      *n += "." + akt().text;
      weiter();
    }
    return n;
  }

  Ergebnis<AusdruckPtr> filterausdruck(AusdruckPtr knoten) {
    for (;;) {
      const int z = akt().zeile;
      if (ist_op("|")) {
        weiter();
        auto n = gepunkteter_name();
        if (!n) return fehler_von(n);
        auto f = u_.filter.find(*n);
        if (f == u_.filter.end()) {
          Fehler e(FehlerArt::UnbekannterFilter, "Filter '" + *n + "' gibt es nicht");
          e.vorlage = v_.name;
          e.zeile = z;
          return std::unexpected(std::move(e));
        }
        Argliste a;
        if (ist_op("(")) {
          auto r = argumente();
          if (!r) return fehler_von(r);
          a = std::move(*r);
        }
        if (*n == "selectattr" && a.positionelle.size() >= 2) {
          if (const Wert* t = a.positionelle[1]->konstante(); t && t->ist_text()) {
            if (auto r = test_da(std::string(t->text()), z); !r) return fehler_von(r);
          }
        }
        knoten = std::make_unique<Filteranwendung>(z, std::move(knoten), &f->second, std::move(*n), std::move(a));
      } else if (ist_name("is")) {
        weiter();
        bool verneint = false;
        if (ist_name("not")) {
          verneint = true;
          weiter();
        }
        auto n = gepunkteter_name();
        if (!n) return fehler_von(n);
        auto t = test_da(*n, z);
        if (!t) return fehler_von(t);
        Argliste a;
        if (ist_op("(")) {
          auto r = argumente();
          if (!r) return fehler_von(r);
          a = std::move(*r);
        } else if ((akt().art == Tok::Name || akt().art == Tok::Text || akt().art == Tok::Ganz ||
                    akt().art == Tok::Gleit || ist_op("[")) &&
                   !ist_name("else") && !ist_name("or") && !ist_name("and") && !ist_name("if")) {
          auto arg = primaer();
          if (!arg) return arg;
          auto p = postfix(std::move(*arg));
          if (!p) return p;
          a.positionelle.push_back(std::move(*p));
        }
        knoten = std::make_unique<Testanwendung>(z, std::move(knoten), *t, std::move(*n), std::move(a), verneint);
      } else if (ist_op("(")) {
        auto r = aufruf(std::move(knoten));
        if (!r) return r;
        knoten = std::move(*r);
      } else {
        return knoten;
      }
    }
  }

  Ergebnis<const Test*> test_da(const std::string& n, int z) const {
    auto t = u_.tests.find(n);
    if (t == u_.tests.end()) {
      Fehler e(FehlerArt::UnbekannterTest, "Test '" + n + "' gibt es nicht");
      e.vorlage = v_.name;
      e.zeile = z;
      return std::unexpected(std::move(e));
    }
    return &t->second;
  }

  Umgebung::Impl& u_;
  std::vector<Token> t_;
  Vorlage& v_;
  std::size_t i_ = 0;
  int tiefe_ = 0;
};

}  // namespace

Ergebnis<std::unique_ptr<Vorlage>> uebersetze(Umgebung::Impl& u, std::string name, std::string_view quelle,
                                               bool maskiert) {
  auto v = std::make_unique<Vorlage>();
  v->name = std::move(name);
  v->maskiert = maskiert;
  if (!ist_utf8(quelle)) return std::unexpected(syntaxfehler(v->name, "Quelltext ist kein gültiges UTF-8", 0));
  // Zeilenenden vereinheitlichen und genau einen Umbruch am Ende fallen lassen.
  std::string q;
  q.reserve(quelle.size());
  for (std::size_t i = 0; i < quelle.size(); ++i) {
    if (quelle[i] == '\r') {
      q += '\n';
      if (i + 1 < quelle.size() && quelle[i + 1] == '\n') ++i;
    } else {
      q += quelle[i];
    }
  }
  if (!q.empty() && q.back() == '\n') q.pop_back();
  auto tokens = Zerleger(q, v->name).zerlege();
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  Parser p(u, std::move(*tokens), *v);
  if (auto r = p.parse(); !r) return std::unexpected(std::move(r.error()));
  return v;
}

}  // namespace schablone::intern
