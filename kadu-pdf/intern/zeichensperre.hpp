#pragma once

#include <cstdint>

// cairo teilt seine Schriftspeicher (skalierte Schriften, ihre Glyphen, die zuletzt
// freigegebenen) zwischen allen Threads des Prozesses, und ihre Sperren nehmen
// cairo_show_page und cairo_scaled_font_destroy in verschiedener Reihenfolge: zeichnen
// viele Threads zugleich, bleiben sie darin fuer immer haengen. Darum laeuft alle
// cairo-Arbeit dieses Ziels (Schriften laden, zeichnen, Seiten und Dokumente
// abschliessen, alles wieder freigeben) unter der einen Zeichensperre, und die nehmen
// die Einstiege des Ziels selbst, nie ihre Aufrufer.
namespace kadu_pdf::intern {

// Haelt die Zeichensperre von der Konstruktion bis zur Zerstoerung. Wer wartet, kommt in
// der Reihenfolge seiner Ankunft dran: eine Zeichnung wartet nie laenger als auf die, die
// vor ihr kamen.
class Zeichensperre {
 public:
  Zeichensperre();
  ~Zeichensperre();
  Zeichensperre(const Zeichensperre&) = delete;
  Zeichensperre& operator=(const Zeichensperre&) = delete;
};

}  // namespace kadu_pdf::intern
