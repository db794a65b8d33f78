"""QtWebEngine's plain form, as the bench measures it: one window with one
QWebEngineView on a URL, its profile (cookies, cache) in a folder.
    python3 qtwebengine_view.py URL PROFILE_FOLDER"""
import sys

from PyQt5.QtCore import QUrl
from PyQt5.QtWebEngineWidgets import QWebEnginePage, QWebEngineProfile, QWebEngineView
from PyQt5.QtWidgets import QApplication

application = QApplication(sys.argv[:1])
profile = QWebEngineProfile("bench")
profile.setPersistentStoragePath(sys.argv[2])
profile.setCachePath(sys.argv[2])
profile.setPersistentCookiesPolicy(QWebEngineProfile.ForcePersistentCookies)
view = QWebEngineView()
view.setPage(QWebEnginePage(profile, view))
view.resize(1280, 800)
view.load(QUrl(sys.argv[1]))
view.show()
sys.exit(application.exec_())
