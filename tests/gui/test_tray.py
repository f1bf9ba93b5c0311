"""The tray under Xvfb, both ways a Linux panel takes it: the XEmbed icon in a trayer panel, and the StatusNotifier
item in a dark xfce4-panel on a session bus, where the template icon must come out in the panel's light foreground
colour and any other icon as it is drawn. On each, the menu opens by a click, items reach the handler, and the
icon's file goes when the process ends."""

import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui  # noqa: E402

ITEMS = ["show", "check_updates", "quit"]


class TrayTestCase(gui.GuiTestCase):

    def icon_folders(self):
        return glob.glob(os.path.join(self.display.env["TMPDIR"], "havenor-tray-*"))

    def build_tray(self, command="tray"):
        probe = self.probe()
        probe.wait_line("^ready$")
        probe.send(command)
        probe.wait_line("^tray-built$")
        return probe

    def popup_menus(self):
        return [w for w in self.display.visible_windows() if "POPUP_MENU" in self.display.window_type(w)]

    def open_menu(self, x, y):
        self.display.xdotool("mousemove", "--sync", x, y)
        # An icon only just shown may miss a first click; click again if no menu came.
        for attempt in range(4):
            self.display.xdotool("click", 1)
            try:
                return gui.wait_for(self.popup_menus, timeout=15, what="the tray menu")[0]
            except AssertionError:
                pass
        raise AssertionError("the tray menu never opened")

    def choose_every_item(self, probe, x, y, screenshot):
        """Opens the menu at (x, y) once per item and clicks the items in menu order."""
        for index, item in enumerate(ITEMS):
            with self.subTest(item=item):
                menu = self.open_menu(x, y)
                if index == 0:
                    self.display.screenshot(screenshot)
                mx, my, mw, mh = self.display.geometry(menu)
                # Three items of equal height: click the middle of the one wanted.
                self.display.xdotool("mousemove", "--sync", mx + mw // 2, my + mh * (2 * index + 1) // 6)
                self.display.xdotool("click", 1)
                probe.wait_line("^tray-item %s$" % item)
                gui.wait_for(lambda: not self.popup_menus(), what="the menu to close")
        self.assertEqual([line for line in probe.output() if line.startswith("tray-item")],
                         ["tray-item " + item for item in ITEMS])

    def exit_and_check_the_icon_file_is_gone(self, probe):
        probe.send("exit 0")
        self.assertEqual(probe.wait_exit(), 0)
        self.assertEqual(self.icon_folders(), [])


class XEmbedTrayTest(TrayTestCase):

    def setUp(self):
        super().setUp()
        self.display.start_tray_panel()

    def test_menu_items_reach_the_handler_in_order(self):
        probe = self.build_tray()
        icon = self.display.find_window("--class", "com.havenor.desktop")
        # The template icon in both forms: GTK's symbolic PNG, drawn here without an SVG renderer, and the SVG.
        self.assertEqual(sorted(os.path.basename(f) for f in glob.glob(os.path.join(self.display.env["TMPDIR"],
                                                                                   "havenor-tray-*", "*"))),
                         ["havenor-tray-symbolic.svg", "havenor-tray-symbolic.symbolic.png"])
        x, y, w, h = self.display.geometry(icon)
        self.choose_every_item(probe, x + w // 2, y + h // 2, "tray-menu")
        self.exit_and_check_the_icon_file_is_gone(probe)

    def test_an_icon_that_is_not_an_image_fails_to_build(self):
        probe = self.probe("--tray-icon", "not a png")
        probe.wait_line("^ready$")
        probe.send("tray")
        probe.wait_line("^tray-failed the tray icon cannot be decoded")
        self.assertEqual(self.icon_folders(), [])


class StatusNotifierTrayTest(TrayTestCase):

    def setUp(self):
        super().setUp()
        self.panel = self.display.start_status_panel()

    def panel_pixels(self):
        """The panel strip of a fresh screenshot, as {(x, y): colour}."""
        image = self.display.image(self.display.grab())
        px, py, pw, ph = self.panel
        return {(x, y): image.pixel(x, y) for y in range(py, py + ph) for x in range(px, px + pw)}

    def icon_in_panel(self, command):
        """Builds the tray with the probe command; returns the probe, the panel's colour and the icon's pixels (the
        pixels of the panel strip that changed), once the item went to the StatusNotifier host."""
        before = self.panel_pixels()
        background = max(set(before.values()), key=list(before.values()).count)
        self.assertLess(max(background), 0x70, "the panel is not dark: %s" % (background,))

        # On a starved machine the tray library now and then never registers its item; a second process is given
        # one more chance, and a second miss fails with what the program printed.
        for attempt in range(2):
            probe = self.build_tray(command)
            try:
                items = gui.wait_for(self.display.status_items, timeout=45,
                                     what="the item to register with the watcher")
                break
            except AssertionError as e:
                if attempt == 1:
                    raise AssertionError("%s; the program said:\n%s" % (e, "\n".join(probe.stderr)))
                probe.send("exit 0")  # an orderly end, which takes its icon folder with it
                self.assertEqual(probe.wait_exit(), 0)
        self.assertEqual(len(items), 1, items)
        # The item went to the StatusNotifier host, not to an XEmbed icon window of the program's own.
        self.assertEqual(self.display.search_visible("--class", "com.havenor.desktop"), [])

        # The panel may lay its tray out again once the item came, so the icon counts once two looks agree.
        last = [None]

        def icon_pixels():
            changed = {at: colour for at, colour in self.panel_pixels().items() if colour != before[at]}
            settled = len(changed) >= 30 and changed == last[0]
            last[0] = changed
            return changed if settled else None
        return probe, background, gui.wait_for(icon_pixels, interval=0.3, what="the icon in the panel")

    def test_the_template_icon_takes_the_dark_panels_light_colour_and_its_menu_works(self):
        probe, background, icon = self.icon_in_panel("tray")
        path = self.display.screenshot("tray-status-panel")
        brightest = max(icon.values(), key=sum)
        self.assertGreaterEqual(min(brightest), 0xC0, "the icon is not drawn light: %s" % (brightest,))
        light = [colour for colour in icon.values() if min(colour) >= 0xC0]
        self.assertGreaterEqual(len(light), 20, "too few light pixels for the house and its dot")
        # Only the foreground colour blended over the panel: nothing darker than the panel itself (the black icon).
        darkest = min(icon.values(), key=sum)
        self.assertGreaterEqual(sum(darkest), sum(background) - 12,
                                "dark pixels in the icon: %s (%s)" % (darkest, path))

        xs = [x for x, _ in icon]
        ys = [y for _, y in icon]
        self.choose_every_item(probe, (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2, "tray-status-menu")
        self.exit_and_check_the_icon_file_is_gone(probe)
        gui.wait_for(lambda: self.display.status_items() == [], what="the item to leave the watcher")

    def test_an_icon_that_is_not_a_template_is_drawn_as_it_is(self):
        probe, background, icon = self.icon_in_panel("tray plain")
        darkest = min(icon.values(), key=sum)
        self.assertLessEqual(max(darkest), 0x20, "the black icon is not drawn black: %s" % (darkest,))
        self.assertEqual([colour for colour in icon.values() if min(colour) >= 0xC0], [])
        self.exit_and_check_the_icon_file_is_gone(probe)


if __name__ == "__main__":
    unittest.main()
