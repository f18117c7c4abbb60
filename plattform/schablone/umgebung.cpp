/*
 * Keeps the state behind a template environment and turns a template name plus a context into
 * text. Names of variables become small dense numbers through one symbol table, and globals live
 * in a vector indexed by those numbers. Adding a source compiles it against this state and stores
 * the result under its name. Rendering looks that result up, checks the context and hands both to
 * a run that writes into the target string. Failures come back as error values that name the
 * template.
 */
#include "plattform/schablone/intern/ast.hpp"

namespace schablone {

Umgebung::Impl::Impl() : formatierer(standard_formatierer) {
  // The default choice goes by suffix and is case-sensitive: "t.html" is escaped, "t.txt" and
  // "t.HTML" are not.
  maskierung = [](std::string_view name) {
    return name.ends_with(".html") || name.ends_with(".htm") || name.ends_with(".xml");
  };
  loop_id = symbol("loop");
  super_id = symbol("super");
  caller_id = symbol("caller");
  intern::registriere_standardfilter(*this);
  intern::registriere_standardtests(*this);
  intern::registriere_standardmethoden(*this);
  intern::registriere_standardfunktionen(*this);
}

// A new name gets the current table size as its number, so the number is also its index in
// symbolnamen. Both containers must therefore grow together, and no entry may be removed.
std::uint32_t Umgebung::Impl::symbol(std::string_view name) {
  auto it = symbole.find(name);
  if (it != symbole.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(symbole.size());
  symbole.emplace(std::string(name), id);
  symbolnamen.emplace_back(name);
  return id;
}

// The pointer leads into the methoden vector, so registering a further method can invalidate it.
const Methode* Umgebung::Impl::finde_methode(WertArt art, std::string_view name) const noexcept {
  for (const auto& m : methoden) {
    if (m.art == art && m.name == name) return &m.methode;
  }
  return nullptr;
}

const intern::Vorlage* Umgebung::Impl::finde_vorlage(std::string_view name) const noexcept {
  auto it = vorlagen.find(name);
  return it == vorlagen.end() ? nullptr : it->second.get();
}

Umgebung::Umgebung() : impl_(std::make_unique<Impl>()) {}
Umgebung::~Umgebung() = default;
Umgebung::Umgebung(Umgebung&&) noexcept = default;
Umgebung& Umgebung::operator=(Umgebung&&) noexcept = default;

void Umgebung::registriere_filter(std::string name, Filter filter) {
  // The erase has to come first, because the next line moves name away.
  impl_->referenzfilter.erase(name);
  impl_->filter[std::move(name)] = std::move(filter);
}

void Umgebung::registriere_test(std::string name, Test test) { impl_->tests[std::move(name)] = std::move(test); }

void Umgebung::registriere_funktion(std::string name, Funktion funktion) {
  registriere_global(std::move(name), Wert::funktion(std::move(funktion)));
}

void Umgebung::registriere_global(std::string name, Wert wert) {
  const std::uint32_t id = impl_->symbol(name);
  // Only grows: with 3 slots and id 7 the vector becomes 8 long, and the slots between hold
  // default values.
  if (impl_->globale.size() <= id) impl_->globale.resize(id + 1);
  impl_->globale[id] = std::move(wert);
}

void Umgebung::registriere_methode(WertArt art, std::string name, Methode methode) {
  for (auto& m : impl_->methoden) {
    if (m.art == art && m.name == name) {
      m.methode = std::move(methode);
      return;
    }
  }
  impl_->methoden.push_back({art, std::move(name), std::move(methode)});
}

void Umgebung::setze_formatierer(Formatierer formatierer) {
  using Zeiger = Ergebnis<void> (*)(std::string&, const Wert&, const Renderzustand&);
  // target yields a pointer only if a plain function of exactly this type is stored; a lambda
  // gives null. It must be asked before the move below.
  const Zeiger* z = formatierer.target<Zeiger>();
  impl_->formatierer_ist_standard = z != nullptr && *z == &standard_formatierer;
  impl_->formatierer = std::move(formatierer);
}

void Umgebung::setze_maskierung(Maskierungswahl wahl) { impl_->maskierung = std::move(wahl); }

void Umgebung::setze_schrittgrenze(std::uint64_t schritte) { impl_->schrittgrenze = schritte; }

Ergebnis<void> Umgebung::hinzufuegen(std::string name, std::string_view quelle) {
  const bool maskiert = impl_->maskierung(name);
  auto v = intern::uebersetze(*impl_, name, quelle, maskiert);
  // A failed compilation returns before the map is touched, so an earlier template of this name
  // stays usable.
  if (!v) return std::unexpected(std::move(v.error()));
  impl_->vorlagen[std::move(name)] = std::move(*v);
  return {};
}

bool Umgebung::hat(std::string_view name) const { return impl_->finde_vorlage(name) != nullptr; }

Ergebnis<std::string> Umgebung::rendere(std::string_view name, const Wert& kontext) const {
  std::string s;
  // On failure the local string is dropped, so the caller gets no partial output from this
  // overload.
  if (auto r = rendere(name, kontext, s); !r) return std::unexpected(std::move(r.error()));
  return s;
}

Ergebnis<void> Umgebung::rendere(std::string_view name, const Wert& kontext, std::string& ziel) const {
  const Impl& u = *impl_;
  const intern::Vorlage* v = u.finde_vorlage(name);
  if (v == nullptr) {
    Fehler f(FehlerArt::VorlageFehlt, "Vorlage '" + std::string(name) + "' gibt es nicht");
    f.vorlage = std::string(name);
    return std::unexpected(std::move(f));
  }
  // An undefined context is let through; a list or a number, for instance, is refused before
  // anything is rendered.
  if (!kontext.ist_undefiniert() && kontext.abbildung() == nullptr) {
    Fehler f(FehlerArt::UngueltigeOperation, "der Kontext muss eine Abbildung sein");
    f.vorlage = std::string(name);
    return std::unexpected(std::move(f));
  }
  intern::Lauf l(u, ziel);
  intern::Rahmen wurzel(nullptr);
  wurzel.kontext = kontext.abbildung();
  return l.rendere_vorlage(v, wurzel, ziel, 0);
}

}  // namespace schablone
