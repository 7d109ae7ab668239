"""Where the assistant's launcher, panel, composer and Send button sit in the Player's window, for the
suites that point at them; and sizing the window to fill the virtual display (tests/support/with_display.py).

Sizes from the panel's layout: the launcher is 46 px square, 16 px from the window's bottom right corner;
the panel is 480 px wide, 12 px from the window's edges (in a window of at most 540 px it fills the width
with 6 px insets); the composer's text field is 90 px above the panel's bottom padding, and Send sits in
the composer's bottom right corner.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import wait_for  # noqa: E402
from with_display import SCREEN_HEIGHT, SCREEN_WIDTH  # noqa: E402

WIDTH, HEIGHT = SCREEN_WIDTH, SCREEN_HEIGHT
PANEL_WIDTH = 480


def launcher(width=WIDTH, height=HEIGHT):
    """The launcher's centre."""
    return width - 16 - 23, height - 16 - 23


def panel_left(width=WIDTH):
    return 6 if width <= 540 else width - 12 - PANEL_WIDTH


def composer(width=WIDTH, height=HEIGHT):
    """A point in the composer's text field."""
    return panel_left(width) + PANEL_WIDTH // 2, height - 12 - 12 - 90


def send_button(width=WIDTH, height=HEIGHT):
    """The centre of the composer's Send (or Stop) button."""
    return width - 12 - 1 - 12 - 8 - 16, height - 12 - 1 - 12 - 8 - 16


def size_window(window, width=WIDTH, height=HEIGHT, seconds=30):
    """Sizes the window (no window manager runs under the virtual display) and waits until X reports
    that size; answers whether it did."""
    window = str(window)
    subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], check=True)
    return wait_for(lambda: f"Geometry: {width}x{height}" in subprocess.run(
        ["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout, seconds)
