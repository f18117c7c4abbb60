#pragma once

// Die Regeln, nach denen Planung, Vorschau und Teilnehmeraenderung pruefen, ob
// eine Disziplin zu einem Teilnehmer passt.

#include "kadu-kern/modell.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kadu_kern {

// Das Alter im Wettkampfjahr; nichts, wo die Differenz nicht in 64 Bit passt
// (das Geburtsjahr wird nirgends begrenzt). Ein solches Alter passt in keinen Bereich.
std::optional<std::int64_t> alter_im_jahr(std::int64_t jahr, std::int64_t geburtsjahr);

// Der Wert, den die Bereiche einer Disziplin begrenzen: im "wettbewerb" die
// Klassenstufe, sonst das Alter; nichts, wo es keinen gibt.
std::optional<std::int64_t> bereichswert(std::string_view klasse, std::int64_t geburtsjahr, std::int64_t jahr,
                                         Wertungssystem wertungssystem);

bool im_bereich(const std::optional<std::int64_t>& wert, const Disziplin& disziplin);

// Wahr, wenn die Behinderungsklasse die Disziplin ausschliesst (kein Faktor).
bool inklusion_verschlossen(const Disziplin& disziplin, Geschlecht geschlecht,
                            std::optional<std::uint8_t> behinderungsklasse);

// Geschlecht, Bereich und (ausser im "wettbewerb") Behinderungsklasse.
bool disziplin_passt(const Disziplin& disziplin, const Schueler& schueler, std::int64_t jahr,
                     Wertungssystem wertungssystem);

}  // namespace kadu_kern
