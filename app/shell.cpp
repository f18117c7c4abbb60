/*
 * Builds the GTK windows with their web views and connects them to the program's own actions.
 * Navigations in a window with the hook go through pruefe_navigation, which either lets the page
 * load or starts an action on a detached thread; such a thread reaches the windows again by
 * queueing work with auf_hauptschleife. Downloads started by the web view are first written to a
 * private folder and, once finished, handed to the same filing routine. Windows are kept in a map
 * by label, which the main thread alone touches, and the main loop ends when that map becomes
 * empty. baue_shell has to succeed before fuehre_shell_aus is called.
 */
#include "app/shell.hpp"

#include "app/downloads.hpp"
#include "app/navigation.hpp"
#include "kadu-daten/protokoll/panik.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace app {

namespace {

// Die offenen Fenster; nur der Hauptthread fasst sie an.
struct Fenster {
  GtkWidget* fenster = nullptr;
  WebKitWebView* ansicht = nullptr;
};

// The map's nodes do not move when other windows are added or removed, which the destroy handler
// relies on for its label pointer.
struct Shellzustand {
  Shellkonfiguration konfiguration;
  std::uint16_t port = 0;
  std::map<std::string, Fenster, std::less<>> fenster;
};

// Lebt bis zum Ende des Prozesses: Aktions-Threads koennen es noch erreichen.
Shellzustand* shell = nullptr;

// Fuehrt die Funktion auf der Ereignisschleife aus; von jedem Thread aus erlaubt.
void auf_hauptschleife(std::function<void()> arbeit) {
  // The function lives on the heap because the caller has usually returned before the loop runs
  // it.
  auto* paket = new std::function<void()>(std::move(arbeit));
  g_idle_add(
      [](gpointer daten) -> gboolean {
        // Takes ownership back at once, so the function is freed even if it throws.
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(daten));
        try {
          (*f)();
        } catch (...) {
          // Exceptions must not travel through GLib's C frames, so this callback ends them here,
          // as the signal handlers that run larger C++ steps do.
          kadu_daten::melde_panik(std::current_exception());
        }
        // Removes the source after one run; otherwise the loop would call the freed function
        // again.
        return G_SOURCE_REMOVE;
      },
      paket);
}

Fenster* finde_fenster(std::string_view label) {
  // The map's transparent comparison finds a string_view without building a string first.
  const auto it = shell->fenster.find(label);
  return it == shell->fenster.end() ? nullptr : &it->second;
}

// Startet eine Aktion auf einem eigenen, nie abgewarteten Thread.
void starte_aktion(std::function<void()> aktion) {
  // Creating the thread can itself fail with system_error, for example when the system has no
  // threads left. The action is then dropped with a line on stderr.
  try {
    std::thread([aktion = std::move(aktion)] {
      try {
        aktion();
      } catch (...) {
        kadu_daten::melde_panik(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& f) {
    std::fprintf(stderr, "Aktion des Fensters konnte nicht gestartet werden: %s\n", f.what());
  }
}

void oeffne_vorschau(std::uint16_t port);
void oeffne_druckdialog();

// Laesst das Ziel einmal durch und laesst die Seite des Hauptfensters dorthin gehen.
void navigiere_hauptfenster(const std::string& ziel) {
  // The slot must be filled before the script is queued: running the script triggers the
  // navigation hook, which would otherwise catch the same target again and start a new action.
  durchlass_ziel().setze(ziel);
  auf_hauptschleife([skript = navigationsskript(ziel)] {
    Fenster* haupt = finde_fenster(HauptLabel);
    if (haupt == nullptr) return;  // das Ziel bleibt eingetragen
    webkit_web_view_evaluate_javascript(haupt->ansicht, skript.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

void melde_auf_stderr(const std::string& zeile) { std::fprintf(stderr, "%s\n", zeile.c_str()); }

// Ein Hinweis ueber dem Hauptfenster, den der Benutzer schliesst; das Fenster bleibt bedienbar.
void zeige_fehler_im_fenster(const std::string& was, const std::string& grund) {
  auf_hauptschleife([was, grund] {
    Fenster* haupt = finde_fenster(HauptLabel);
    // Without a main window the dialog simply has no parent. The texts go in through "%s" so that
    // a percent sign in a file name or error is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(haupt != nullptr ? GTK_WINDOW(haupt->fenster) : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "%s", was.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", grund.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), was.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

// Reads the shell on the calling main thread; the actions get their own copy and need not touch
// the shell's state for it.
Aktionsumgebung aktionsumgebung() {
  return {.port = shell->port,
          .navigiere_hauptfenster = navigiere_hauptfenster,
          .melde = melde_auf_stderr,
          .zeige_fehler = zeige_fehler_im_fenster,
          .lesefrist = LokaleLesefrist};
}

// Der Navigationshaken des Hauptfensters: true laedt die URL, false bricht ab.
bool pruefe_navigation(std::string_view url) {
  // PDF and file targets are fetched over HTTP, which can wait up to the read limit, so they run
  // on threads while the hook answers at once. A target that was let through comes back as Laden.
  const Navigationsentscheid entscheid = entscheide_navigation(url, durchlass_ziel());
  switch (entscheid.aktion) {
    case Navigationsaktion::Laden:
      return true;
    case Navigationsaktion::Pdf:
      starte_aktion([umgebung = aktionsumgebung(), ziel = entscheid.ziel] { oeffne_pdf(umgebung, ziel); });
      return false;
    case Navigationsaktion::Datei:
      starte_aktion([umgebung = aktionsumgebung(), ziel = entscheid.ziel] { speichere_datei(umgebung, ziel); });
      return false;
    case Navigationsaktion::Vorschau:
      starte_aktion([port = shell->port] { oeffne_vorschau(port); });
      return false;
    case Navigationsaktion::Drucken:
      starte_aktion([] { oeffne_druckdialog(); });
      return false;
  }
  return true;
}

gboolean bei_entscheidung(WebKitWebView*, WebKitPolicyDecision* entscheidung, WebKitPolicyDecisionType typ,
                          gpointer) {
  // Decisions about responses stay with WebKit. A link that asks for a new window is checked like
  // an ordinary navigation.
  if (typ != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && typ != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  try {
    WebKitNavigationAction* aktion =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(entscheidung));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(aktion));
    // TRUE tells WebKit the decision has been made here, so it must be preceded by ignore. FALSE
    // leaves the default handling in place, also after an exception.
    if (uri != nullptr && !pruefe_navigation(uri)) {
      webkit_policy_decision_ignore(entscheidung);
      return TRUE;
    }
  } catch (...) {
    kadu_daten::melde_panik(std::current_exception());
  }
  return FALSE;
}

// Was ein Download der Webansicht mitfuehrt, solange er laeuft.
struct Webdownload {
  std::optional<std::filesystem::path> datei;  // wohin die Webansicht schreibt
  std::string name = "download";
  bool gescheitert = false;
};

constexpr const char* WebdownloadSchluessel = "kadu-webdownload";

Webdownload* webdownload_von(WebKitDownload* download) {
  return static_cast<Webdownload*>(g_object_get_data(G_OBJECT(download), WebdownloadSchluessel));
}

// Der Name aus Content-Disposition, gelesen wie bei den Downloads des Programms.
std::string webdownload_name(WebKitDownload* download) {
  WebKitURIResponse* antwort = webkit_download_get_response(download);
  SoupMessageHeaders* koepfe = antwort != nullptr ? webkit_uri_response_get_http_headers(antwort) : nullptr;
  const char* wert = koepfe != nullptr ? soup_message_headers_get_one(koepfe, "Content-Disposition") : nullptr;
  // Without a response, headers or this header, the fallback name is used. dateiname_aus_antwort
  // reads whole header lines, which is why the field name is put back in front of the value.
  if (wert == nullptr) return "download";
  return dateiname_aus_antwort("content-disposition: " + std::string(wert)).value_or("download");
}

// Nie in den Heimordner, wie es die Webansicht selbst taete: in einen Ordner nur fuer
// den Benutzer, von dort geht die Datei den Weg jedes Downloads.
gboolean bei_download_ziel(WebKitDownload* download, gchar*, gpointer) {
  try {
    Webdownload* stand = webdownload_von(download);
    if (stand == nullptr) {
      webkit_download_cancel(download);
      return TRUE;
    }
    stand->name = webdownload_name(download);
    // Stored before the URI is built, so that bei_download_ende can still remove the folder if the
    // conversion fails.
    stand->datei = webdownload_ziel(aktionsumgebung());
    GError* fehler = nullptr;
    // WebKit expects the destination as a URI, not as a path. The returned string belongs to this
    // function and is released once WebKit has been given it.
    gchar* uri = stand->datei ? g_filename_to_uri(stand->datei->c_str(), nullptr, &fehler) : nullptr;
    if (uri == nullptr) {
      if (fehler != nullptr) {
        std::fprintf(stderr, "Datei konnte nicht gespeichert werden: %s\n", fehler->message);
        g_error_free(fehler);
      }
      // Set before cancelling, so the end handler discards the file whatever order the signals
      // arrive in.
      stand->gescheitert = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } catch (...) {
    kadu_daten::melde_panik(std::current_exception());
    webkit_download_cancel(download);
  }
  return TRUE;
}

void bei_download_fehler(WebKitDownload* download, GError* fehler, gpointer) {
  if (Webdownload* stand = webdownload_von(download)) stand->gescheitert = true;
  // A cancellation also marks the download as failed but is not logged, since it was asked for,
  // for instance by bei_download_ziel.
  if (fehler != nullptr && !g_error_matches(fehler, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    std::fprintf(stderr, "Datei konnte nicht geholt werden: %s\n", fehler->message);
  }
}

// Kommt auch nach einem Fehler (dann nach "failed").
void bei_download_ende(WebKitDownload* download, gpointer) {
  try {
    const Webdownload* stand = webdownload_von(download);
    // No path means that no destination was ever chosen, so there is nothing to file or remove.
    if (stand == nullptr || !stand->datei) return;
    if (stand->gescheitert) return verwirf_webdownload(*stand->datei);
    // The thread takes copies of path and name because the download object, and with it stand, may
    // be gone before the thread runs.
    starte_aktion([umgebung = aktionsumgebung(), datei = *stand->datei, name = stand->name] {
      uebernimm_webdownload(umgebung, datei, name);
    });
  } catch (...) {
    kadu_daten::melde_panik(std::current_exception());
  }
}

void bei_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The release function ties the state's lifetime to the download object. It is attached before
  // the signals are connected, so the handlers can find it.
  g_object_set_data_full(G_OBJECT(download), WebdownloadSchluessel, new Webdownload,
                         [](gpointer stand) { delete static_cast<Webdownload*>(stand); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(bei_download_ziel), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(bei_download_fehler), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(bei_download_ende), nullptr);
}

// Mit dem Hauptfenster schliesst auch die Vorschau.
void schliesse_vorschau(std::string_view zerstoertes_label) {
  if (zerstoertes_label != HauptLabel) return;
  // This asks the preview to close; its own destroy signal then removes its entry. Until that
  // happens the map is not empty and the main loop keeps running.
  if (Fenster* vorschau = finde_fenster(VorschauLabel)) gtk_window_close(GTK_WINDOW(vorschau->fenster));
}

void bei_zerstoert(GtkWidget*, gpointer daten) {
  try {
    // A copy is needed: daten points into the map key that the next line frees, and the label is
    // still used after that.
    const std::string label(static_cast<const char*>(daten));
    shell->fenster.erase(label);
    schliesse_vorschau(label);
  } catch (...) {
    kadu_daten::melde_panik(std::current_exception());
  }
  // Evaluated outside the try block so that the loop can also end after an exception above.
  if (shell->fenster.empty()) gtk_main_quit();
}

// Must run on the main thread. On success the window is registered in the map and stays there
// until it is destroyed.
std::expected<void, std::string> erstelle_fenster(const Fensterdefinition& definition) {
  WebKitUserContentManager* inhalte = webkit_user_content_manager_new();
  if (definition.startskript) {
    // Runs at document start, before the page's own scripts, and in the top frame but not in
    // embedded ones.
    WebKitUserScript* skript = webkit_user_script_new(
        definition.startskript->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(inhalte, skript);
    webkit_user_script_unref(skript);
  }
  GtkWidget* ansicht = webkit_web_view_new_with_user_content_manager(inhalte);
  // The view holds its own reference to the manager, so the one from creation is given up here.
  g_object_unref(inhalte);
  GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (ansicht == nullptr || fenster == nullptr) return std::unexpected(std::string("GTK legte kein Fenster an"));

  gtk_window_set_title(GTK_WINDOW(fenster), definition.titel.c_str());
  gtk_window_set_default_size(GTK_WINDOW(fenster), definition.breite, definition.hoehe);
  // Die Mindestgroesse gilt fuer den Inhalt, also fuer die Webansicht.
  gtk_widget_set_size_request(ansicht, definition.min_breite, definition.min_hoehe);
  gtk_container_add(GTK_CONTAINER(fenster), ansicht);
  // Connected before the first load below, so the start address passes through the hook as well.
  // Windows without the hook load whatever they are pointed at.
  if (definition.navigationshaken) g_signal_connect(ansicht, "decide-policy", G_CALLBACK(bei_entscheidung), nullptr);

  // The destroy handler gets a pointer to the key stored in the map, not to definition.label,
  // because definition may be a local copy, as in oeffne_vorschau. The key stays in place until
  // bei_zerstoert erases it.
  auto [eintrag, neu] = shell->fenster.insert_or_assign(definition.label, Fenster{fenster, WEBKIT_WEB_VIEW(ansicht)});
  (void)neu;
  g_signal_connect(fenster, "destroy", G_CALLBACK(bei_zerstoert), const_cast<char*>(eintrag->first.c_str()));

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ansicht), definition.adresse.c_str());
  gtk_widget_show_all(fenster);
  return {};
}

void oeffne_vorschau(std::uint16_t port) {
  auf_hauptschleife([port] {
    // An open preview is brought to the front. A second one under the same label would replace the
    // first one's map entry while its window still exists.
    if (Fenster* offen = finde_fenster(VorschauLabel)) {
      gtk_widget_show(offen->fenster);
      gtk_window_present(GTK_WINDOW(offen->fenster));
      return;
    }
    Fensterdefinition definition = shell->konfiguration.vorschau;
    // Title, size and the rest come from the stored configuration; the address is built afresh for
    // the port.
    definition.adresse = vorschaufenster_definition(port).adresse;
    if (!zerlege_url(definition.adresse)) return;
    if (auto erstellt = erstelle_fenster(definition); !erstellt) {
      std::fprintf(stderr, "Vorschau-Fenster konnte nicht geoeffnet werden: %s\n", erstellt.error().c_str());
    }
  });
}

void bei_druckfehler(WebKitPrintOperation*, GError* fehler, gpointer) {
  std::fprintf(stderr, "Druckdialog konnte nicht geoeffnet werden: %s\n",
               fehler != nullptr ? fehler->message : "unbekannter Fehler");
}

void oeffne_druckdialog() {
  auf_hauptschleife([] {
    Fenster* haupt = finde_fenster(HauptLabel);
    // Between the request and this run the main window may have been closed; then there is nothing
    // to print.
    if (haupt == nullptr) return;
    WebKitPrintOperation* druck = webkit_print_operation_new(haupt->ansicht);
    g_signal_connect(druck, "failed", G_CALLBACK(bei_druckfehler), nullptr);
    webkit_print_operation_run_dialog(druck, GTK_WINDOW(haupt->fenster));
    // Drops the reference from creation once the dialog call has returned.
    g_object_unref(druck);
  });
}

// Der Plattencache der Webansicht liegt, wie WebKit ihn ohne eigene Vorgabe anlegt,
// unter $XDG_CACHE_HOME/<Programmname>/WebKitCache. Aeltere Laeufe konnten dort Seiten
// ablegen, die den Datenbank-Schluessel tragen (auch einen inzwischen ersetzten):
// weg damit, bevor die Webansicht ihn wieder oeffnet. Neue Seiten kommen mit no-store.
void entferne_alten_webcache() {
  const char* cache = g_get_user_cache_dir();
  const char* programm = g_get_prgname();
  // Without a program name the path could not be narrowed to this program's own folder, so nothing
  // is removed.
  if (cache == nullptr || programm == nullptr) return;
  const std::filesystem::path ordner = std::filesystem::path(cache) / programm / "WebKitCache";
  std::error_code f;
  // A folder that does not exist is not an error for remove_all, so a first start stays silent.
  std::filesystem::remove_all(ordner, f);
  if (f) {
    std::fprintf(stderr, "Der Zwischenspeicher der Webansicht liess sich nicht entfernen (%s): %s\n", ordner.c_str(),
                 f.message().c_str());
  }
}

std::string anzeige_fehlertext() {
  const char* anzeige = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string text = "Die grafische Anzeige lässt sich nicht öffnen (";
  // A variable that is set but empty counts as set and is shown. With both set, the text ends for
  // example in "(DISPLAY=:0, WAYLAND_DISPLAY=wayland-0)".
  if (anzeige == nullptr && wayland == nullptr) return text + "weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt)";
  if (anzeige != nullptr) text += "DISPLAY=" + std::string(anzeige);
  if (wayland != nullptr) text += std::string(anzeige != nullptr ? ", " : "") + "WAYLAND_DISPLAY=" + wayland;
  return text + ")";
}

}  // namespace

std::expected<void, std::string> baue_shell(const Shellkonfiguration& konfiguration, std::uint16_t port) {
  // The program name has to be set first because entferne_alten_webcache builds the cache path
  // from it.
  g_set_prgname(konfiguration.programmname.c_str());
  g_set_application_name(konfiguration.anwendungsname.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(anzeige_fehlertext());
  // Has to exist before the download handler is connected and a window is created, since their
  // callbacks read it.
  shell = new Shellzustand{konfiguration, port, {}};
  entferne_alten_webcache();
  // PDFs, die ein frueherer Lauf zum Oeffnen oder Drucken abgelegt hat, tragen Schuelerdaten.
  leere_oeffnungsordner();
  // Jeder Download der Webansicht (Formularposts, Archive) geht den Weg des Programms.
  g_signal_connect(webkit_web_context_get_default(), "download-started", G_CALLBACK(bei_download), nullptr);

  // Der Aufbau des Hauptfensters: eine URL, die sich nicht zerlegen laesst, ist ein Fehler des Aufbaus.
  if (!zerlege_url(konfiguration.haupt.adresse)) {
    return std::unexpected("Die Adresse " + konfiguration.haupt.adresse + " ist keine gültige URL");
  }
  return erstelle_fenster(konfiguration.haupt);
}

// Blocks until bei_zerstoert has removed the last window.
void fuehre_shell_aus() { gtk_main(); }

}  // namespace app
