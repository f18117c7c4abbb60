// Findet, vermisst und schliesst Fenster auf dem X-Server der Tests (ohne Fenstermanager).
//   fensterwerkzeug warte <titel> <pid> <sekunden>  -> "BxH+X+Y", sobald das Fenster sichtbar ist
//   fensterwerkzeug zaehle <titel> [<pid>]           -> Zahl der sichtbaren Fenster
//   fensterwerkzeug schliesse <titel> <pid>          -> WM_DELETE_WINDOW wie ein Klick aufs Schliessen
//   fensterwerkzeug tippe <titel> <pid> <taste>...   -> gibt dem Fenster den Fokus und drueckt die
//                                                      Tasten (X-Namen wie "9", "Tab", "Return";
//                                                      "Alt_L+5" haelt Alt beim Druck auf 5)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Prefers the UTF-8 title in _NET_WM_NAME and falls back to the older WM_NAME through XFetchName.
// The result is empty if the window has neither or has just vanished.
std::optional<std::string> titel_von(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom typ;
  int format;
  unsigned long anzahl, rest;
  unsigned char* daten = nullptr;
  // The length of 1024 counts 32-bit units, so up to 4096 bytes of title are read.
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &typ, &format, &anzahl, &rest, &daten) == Success &&
      daten != nullptr) {
    std::string text(reinterpret_cast<char*>(daten), anzahl);
    XFree(daten);
    return text;
  }
  char* alt = nullptr;
  if (XFetchName(d, w, &alt) && alt != nullptr) {
    std::string text(alt);
    XFree(alt);
    return text;
  }
  return std::nullopt;
}

// Returns -1 for a window without the property, which never matches a pid the caller asks for.
long pid_von(Display* d, Window w) {
  Atom atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom typ;
  int format;
  unsigned long anzahl, rest;
  unsigned char* daten = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &typ, &format, &anzahl, &rest, &daten) == Success &&
      daten != nullptr) {
    // Xlib delivers 32-bit property data as an array of long, which is 8 bytes wide on 64-bit
    // Linux, so a cast to a 32-bit type would not fit the layout.
    if (anzahl == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(daten));
    XFree(daten);
  }
  return pid;
}

// Looks only at direct children of the root window. That is where top-level windows sit without a
// window manager; one that wraps them in frames would hide them from this search. A negative pid
// switches the pid filter off. Matches come in stacking order, lowest first.
std::vector<Window> finde(Display* d, const std::string& titel, long pid) {
  Window wurzel, eltern;
  Window* kinder = nullptr;
  unsigned int anzahl = 0;
  std::vector<Window> treffer;
  if (!XQueryTree(d, DefaultRootWindow(d), &wurzel, &eltern, &kinder, &anzahl)) return treffer;
  for (unsigned int i = 0; i < anzahl; ++i) {
    XWindowAttributes a;
    // A window that disappeared after XQueryTree fails here and is skipped.
    if (!XGetWindowAttributes(d, kinder[i], &a) || a.map_state != IsViewable) continue;
    const auto t = titel_von(d, kinder[i]);
    if (!t || *t != titel) continue;
    if (pid >= 0 && pid_von(d, kinder[i]) != pid) continue;
    treffer.push_back(kinder[i]);
  }
  if (kinder != nullptr) XFree(kinder);
  return treffer;
}

// Die Tastencodes einer Angabe wie "Alt_L+5"; leer, wenn eine Taste unbekannt ist.
std::vector<KeyCode> tastencodes(Display* d, const std::string& angabe) {
  std::vector<KeyCode> codes;
  std::size_t anfang = 0;
  // For "Alt_L+5" the first round takes characters 0 to 4 and moves on to 6, the second takes "5"
  // and moves to 8, past the length of 7. An empty text or a trailing plus yields an empty name,
  // which is unknown.
  while (anfang <= angabe.size()) {
    auto ende = angabe.find('+', anfang + 1);
    if (ende == std::string::npos) ende = angabe.size();
    const KeySym symbol = XStringToKeysym(angabe.substr(anfang, ende - anfang).c_str());
    // A keycode stands for a physical key and not for its shifted symbol, so "A" presses the same
    // key as "a" unless Shift_L is held as well.
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(d, symbol);
    // One unknown part discards the whole combination, so no modifier is pressed on its own.
    if (code == 0) return {};
    codes.push_back(code);
    anfang = ende + 1;
  }
  return codes;
}

int fehler_uebergehen(Display*, XErrorEvent*) { return 0; }  // Fenster koennen waehrend der Suche verschwinden

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "Aufruf: fensterwerkzeug warte|zaehle|schliesse|tippe <titel> [<pid>] [<sekunden>|<taste>...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "keine Anzeige\n");
    return 2;
  }
  // Must be in place before foreign windows are queried: Xlib's default handler ends the process
  // on an error such as BadWindow.
  XSetErrorHandler(fehler_uebergehen);
  const std::string befehl = argv[1];
  const std::string titel = argv[2];
  const long pid = argc > 3 ? std::atol(argv[3]) : -1;

  if (befehl == "zaehle") {
    // Zero windows is also a success here; the caller reads the number from the output.
    std::printf("%zu\n", finde(d, titel, pid).size());
    return 0;
  }
  if (befehl == "warte") {
    const double sekunden = argc > 4 ? std::atof(argv[4]) : 30;
    // Multiplying before the conversion keeps fractions: 0.5 becomes 500 ms. With 0 seconds the
    // loop never searches and the result is 1.
    const auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(sekunden * 1000));
    while (std::chrono::steady_clock::now() < ende) {
      const auto treffer = finde(d, titel, pid);
      if (!treffer.empty()) {
        XWindowAttributes a;
        XGetWindowAttributes(d, treffer.front(), &a);
        // The position is relative to the parent, which is the root window here, so these are
        // screen coordinates.
        std::printf("%dx%d+%d+%d\n", a.width, a.height, a.x, a.y);
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "kein Fenster \"%s\" (pid %ld)\n", titel.c_str(), pid);
    return 1;
  }
  if (befehl == "tippe") {
    // Searches once without waiting, so the window must already be visible, for instance after a
    // successful "warte".
    const auto treffer = finde(d, titel, pid);
    if (treffer.empty()) return 1;
    int ereignis, fehler, haupt, neben;
    if (!XTestQueryExtension(d, &ereignis, &fehler, &haupt, &neben)) {
      std::fprintf(stderr, "der X-Server kann keine Tasten nachstellen (XTEST fehlt)\n");
      return 2;
    }
    XRaiseWindow(d, treffer.front());
    // Simulated keys go to whichever window has the focus, and without a window manager nobody
    // else assigns it.
    XSetInputFocus(d, treffer.front(), RevertToParent, CurrentTime);
    XSync(d, False);
    for (int i = 4; i < argc; ++i) {
      const auto codes = tastencodes(d, argv[i]);
      if (codes.empty()) {
        std::fprintf(stderr, "unbekannte Taste \"%s\"\n", argv[i]);
        // Combinations before the unknown one have already been sent by then.
        return 2;
      }
      // Keys go down in the given order and come up in reverse. "Alt_L+5" gives Alt down, 5 down,
      // 5 up, Alt up, so Alt encloses the 5.
      for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
      for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(d, *code, False, CurrentTime);
      XSync(d, False);
    }
    XCloseDisplay(d);
    return 0;
  }
  if (befehl == "schliesse") {
    const auto treffer = finde(d, titel, pid);
    if (treffer.empty()) return 1;
    Atom protokolle = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom loeschen = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // Every match gets the message, whereas "warte" and "tippe" use only the first.
    for (Window w : treffer) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = protokolle;
      e.xclient.format = 32;
      // This is a request, not a kill: the application receives it as an event and runs its own
      // closing code.
      e.xclient.data.l[0] = static_cast<long>(loeschen);
      e.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the X server delivers the event to the client that created the
      // window.
      XSendEvent(d, w, False, NoEventMask, &e);
    }
    // Erst nach der Antwort des Servers beenden: ein X-Server unter Last sieht sonst das
    // Ende der Verbindung, bevor er die Nachricht gelesen hat, und verwirft sie.
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  // An unknown command ends with 2, like other usage or display errors; 1 means that no matching
  // window was found.
  return 2;
}
