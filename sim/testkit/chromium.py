"""Headless chromium for the browser tests (the station's panel and results
pages, the studio): one way to start it, so every test drives the same
browser the same way.

The browser and its driver are found on PATH, or named by CHROMIUM and
CHROMEDRIVER for a machine whose chromium lives elsewhere than Debian's.
"""

import os
import shutil


def _found(variable, name):
    # A name given by the variable must be there too: a wrong one means no
    # browser here, said once by missing(), not a driver error in every test.
    given = os.environ.get(variable)
    return shutil.which(given) if given else shutil.which(name)


def _paths():
    return _found("CHROMIUM", "chromium"), _found("CHROMEDRIVER", "chromedriver")


def missing():
    """Why no browser can be driven here, or None when one can."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium missing"
    browser, driver = _paths()
    if not browser or not driver:
        return "chromium or chromedriver missing"
    return None


def start(profile, size="1400,900", extra=(), downloads=None):
    """A headless chromium with the fresh profile PROFILE, a window of SIZE,
    the EXTRA command-line switches, and downloads into DOWNLOADS."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    browser, driver = _paths()
    opts = webdriver.ChromeOptions()
    opts.binary_location = browser
    # No network of its own: a closed machine refuses its background
    # connections, and a test wants nothing but the page it opens.
    for a in (
        "--headless=new",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--disable-dev-shm-usage",
        "--window-size=" + size,
        "--user-data-dir=" + profile,
        *extra,
    ):
        opts.add_argument(a)
    if os.geteuid() == 0:  # chromium's sandbox refuses root; as anyone else it stays on
        opts.add_argument("--no-sandbox")
    if downloads:
        opts.add_experimental_option(
            "prefs", {"download.default_directory": downloads, "download.prompt_for_download": False}
        )
    return webdriver.Chrome(service=Service(driver), options=opts)
