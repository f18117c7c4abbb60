# Wandelt die flachen ODS-Dateien mit LibreOffice in XLSX bzw. XLSM um und setzt
# dabei das aktive Blatt: --convert-to hat keine Ansicht und schreibt immer das erste,
# und auch ein verstecktes Dokument schreibt activeTab nicht.
# Aufruf: /usr/bin/python3 umwandeln.py <quelle.fods> <ziel.xlsx|ziel.xlsm> [aktives Blatt]
import os, subprocess, sys, time, uno
from com.sun.star.beans import PropertyValue

def eigenschaft(name, wert):
    p = PropertyValue(); p.Name = name; p.Value = wert; return p

quelle, ziel = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
aktiv = sys.argv[3] if len(sys.argv) > 3 else None
rohr = "kadu_fixtures_%d" % os.getpid()
office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                           "--accept=pipe,name=%s;urp;" % rohr])
try:
    aufloeser = uno.getComponentContext().ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", uno.getComponentContext())
    for _ in range(100):
        try:
            kontext = aufloeser.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % rohr)
            break
        except Exception:
            time.sleep(0.2)
    desktop = kontext.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", kontext)
    dok = desktop.loadComponentFromURL(uno.systemPathToFileUrl(quelle), "_blank", 0, (eigenschaft("Hidden", False),))
    if aktiv:
        dok.getCurrentController().setActiveSheet(dok.getSheets().getByName(aktiv))
    filter_name = "Calc MS Excel 2007 VBA XML" if ziel.endswith(".xlsm") else "Calc MS Excel 2007 XML"
    dok.storeToURL(uno.systemPathToFileUrl(ziel), (eigenschaft("FilterName", filter_name),))
    dok.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
finally:
    office.wait(timeout=60)
