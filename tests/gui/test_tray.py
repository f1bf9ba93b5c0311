"""The tray under Xvfb: the XEmbed icon in a trayer panel, its menu opened by a click, items reaching the handler,
and the icon's file removed when the process ends."""

import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui  # noqa: E402

ITEMS = ["show", "check_updates", "quit"]


class TrayTest(gui.GuiTestCase):

    def setUp(self):
        super().setUp()
        self.display.start_tray_panel()

    def popup_menus(self):
        return [w for w in self.display.visible_windows() if "POPUP_MENU" in self.display.window_type(w)]

    def open_menu(self, icon):
        x, y, w, h = self.display.geometry(icon)
        self.display.xdotool("mousemove", "--sync", x + w // 2, y + h // 2)
        # An icon only just embedded may miss a first click; click again if no menu came.
        for attempt in range(4):
            self.display.xdotool("click", 1)
            try:
                return gui.wait_for(self.popup_menus, timeout=15, what="the tray menu")[0]
            except AssertionError:
                pass
        raise AssertionError("the tray menu never opened")

    def test_menu_items_reach_the_handler_in_order(self):
        probe = self.probe()
        probe.wait_line("^ready$")
        probe.send("tray")
        probe.wait_line("^tray-built$")
        icon = self.display.find_window("--class", "com.havenor.desktop")
        icon_files = glob.glob(os.path.join(self.display.env["TMPDIR"], "havenor-tray-*", "*.png"))
        self.assertEqual(len(icon_files), 1)

        for index, item in enumerate(ITEMS):
            with self.subTest(item=item):
                menu = self.open_menu(icon)
                if index == 0:
                    self.display.screenshot("tray-menu")
                mx, my, mw, mh = self.display.geometry(menu)
                # Three items of equal height: click the middle of the one wanted.
                self.display.xdotool("mousemove", "--sync", mx + mw // 2, my + mh * (2 * index + 1) // 6)
                self.display.xdotool("click", 1)
                probe.wait_line("^tray-item %s$" % item)
                gui.wait_for(lambda: not self.popup_menus(), what="the menu to close")
        self.assertEqual([line for line in probe.output() if line.startswith("tray-item")],
                         ["tray-item " + item for item in ITEMS])

        probe.send("exit 0")
        self.assertEqual(probe.wait_exit(), 0)
        self.assertEqual(glob.glob(os.path.join(self.display.env["TMPDIR"], "havenor-tray-*")), [])

    def test_an_icon_that_is_not_an_image_fails_to_build(self):
        probe = self.probe("--tray-icon", "not a png")
        probe.wait_line("^ready$")
        probe.send("tray")
        probe.wait_line("^tray-failed the tray icon cannot be decoded")
        self.assertEqual(glob.glob(os.path.join(self.display.env["TMPDIR"], "havenor-tray-*")), [])


if __name__ == "__main__":
    unittest.main()
