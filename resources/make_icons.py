#!/usr/bin/env python3
"""Draws the program's icons and cursors as SVG files (images/ and images/measure/).

The PNG files of the bundle are rendered from the SVG sources in images/png-src/ by
render_png (any SVG renderer at the listed sizes works). Run from this folder."""
import os

OUT = "images"
MEASURE = os.path.join(OUT, "measure")
PNGSRC = os.path.join(OUT, "png-src")
for d in (OUT, MEASURE, PNGSRC):
    os.makedirs(d, exist_ok=True)

BLUE = "#1f6fb2"
DARK = "#2b2f36"
ACC = "#e8772e"
GREEN = "#2e9b57"
RED = "#c8372d"


def svg(body, size=24):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 24 24">{body}</svg>\n')


def write(path, body, size=24):
    with open(path, "w") as f:
        f.write(svg(body, size))


S = f'fill="none" stroke="{DARK}" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"'
SA = f'fill="none" stroke="{BLUE}" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"'
DOT = f'fill="{ACC}"'

toolbar = {
    "open": f'<path d="M2.5 6.5h7l2 2h10v11h-19z" fill="#f2c45a" stroke="#9a7424" stroke-width="1.2"/>'
            f'<path d="M2.5 10.5h19" stroke="#9a7424" stroke-width="1.2"/>',
    "save": f'<rect x="3" y="3" width="18" height="18" rx="2" fill="{BLUE}"/>'
            f'<rect x="7" y="3.8" width="10" height="6" fill="#fff"/><rect x="6" y="13" width="12" height="7" fill="#dbe8f5"/>',
    "qsave": f'<rect x="3" y="3" width="18" height="18" rx="2" fill="{GREEN}"/>'
             f'<rect x="7" y="3.8" width="10" height="6" fill="#fff"/><path d="M13 11l-4 6h3l-1 4 4-6h-3z" fill="#ffe066"/>',
    "set": f'<circle cx="12" cy="12" r="3.2" {S}/><path d="M12 2.8v3M12 18.2v3M2.8 12h3M18.2 12h3M5.5 5.5l2.1 2.1M16.4 16.4l2.1 2.1M5.5 18.5l2.1-2.1M16.4 7.6l2.1-2.1" {S}/>',
    "about": f'<circle cx="12" cy="12" r="9.5" fill="{BLUE}"/><rect x="11" y="10.5" width="2" height="7" fill="#fff"/><circle cx="12" cy="7.5" r="1.3" fill="#fff"/>',
    "acstart": f'<circle cx="12" cy="13" r="8" {S}/><path d="M12 8.5v4.5l3 2" {S}/><path d="M9 2.5h6" {S}/><circle cx="19" cy="5" r="3" fill="{GREEN}"/>',
    "acstop": f'<circle cx="12" cy="13" r="8" {S}/><path d="M12 8.5v4.5l3 2" {S}/><path d="M9 2.5h6" {S}/><rect x="16.5" y="2.5" width="5" height="5" fill="{RED}"/>',
    "close": f'<path d="M6 6l12 12M18 6L6 18" stroke="{RED}" stroke-width="2.4" stroke-linecap="round"/>',
    "edf": f'<path d="M4 18l8 3 8-3M4 14l8 3 8-3M4 10l8 3 8-3 -8-3z" {SA}/>',
    "evf": f'<rect x="2.5" y="5" width="9" height="7" {SA}/><rect x="9" y="9" width="9" height="7" {SA}/><rect x="12.5" y="12" width="9" height="7" {S}/>',
    "tavelinstart": f'<circle cx="12" cy="12" r="9.5" fill="{GREEN}"/><path d="M9.5 7.5v9l7-4.5z" fill="#fff"/>',
    "tavelinstop": f'<circle cx="12" cy="12" r="9.5" fill="{RED}"/><rect x="8" y="8" width="8" height="8" fill="#fff"/>',
}
for name, body in toolbar.items():
    write(os.path.join(OUT, name + ".svg"), body)

L = f'stroke="{BLUE}" stroke-width="1.6" fill="none" stroke-linecap="round" stroke-linejoin="round"'
measure = {
    "angle": f'<path d="M4 20L20 20M4 20L16 6" {L}/><path d="M10 20a6 6 0 0 0-2-4.5" {L}/>',
    "angle1": f'<path d="M4 20L20 20M4 20L16 6" {L}/><circle cx="4" cy="20" r="1.6" {DOT}/><circle cx="20" cy="20" r="1.6" {DOT}/><circle cx="16" cy="6" r="1.6" {DOT}/>',
    "angle2": f'<path d="M3 19L21 17M5 5L19 21" {L}/><circle cx="3" cy="19" r="1.5" {DOT}/><circle cx="21" cy="17" r="1.5" {DOT}/><circle cx="5" cy="5" r="1.5" {DOT}/><circle cx="19" cy="21" r="1.5" {DOT}/>',
    "annulus": f'<circle cx="12" cy="12" r="9" {L}/><circle cx="12" cy="12" r="4.5" {L}/>',
    "arbline": f'<path d="M4 19L20 5" {L}/><circle cx="4" cy="19" r="1.6" {DOT}/><circle cx="20" cy="5" r="1.6" {DOT}/>',
    "arc": f'<path d="M4 18a9 9 0 0 1 16 0" {L}/><circle cx="4" cy="18" r="1.6" {DOT}/><circle cx="20" cy="18" r="1.6" {DOT}/>',
    "arrow": f'<path d="M4 20L19 5M12 5h7v7" {L}/>',
    "calibration": f'<path d="M2.5 15h19M4 15v-4M8 15v-2.5M12 15v-4M16 15v-2.5M20 15v-4" {L}/><path d="M7 19h10" stroke="{ACC}" stroke-width="2"/>',
    "circle": f'<circle cx="12" cy="12" r="9" {L}/><circle cx="12" cy="12" r="1.4" {DOT}/>',
    "circle1": f'<circle cx="12" cy="12" r="9" {L}/><path d="M12 12l6.4 6.4" {L}/><circle cx="12" cy="12" r="1.4" {DOT}/>',
    "circle2": f'<circle cx="12" cy="12" r="9" {L}/><path d="M3 12h18" {L}/><circle cx="3" cy="12" r="1.5" {DOT}/><circle cx="21" cy="12" r="1.5" {DOT}/>',
    "circle3": f'<circle cx="12" cy="12" r="9" {L}/><circle cx="3" cy="12" r="1.5" {DOT}/><circle cx="18.4" cy="5.6" r="1.5" {DOT}/><circle cx="16.5" cy="19.8" r="1.5" {DOT}/>',
    "curve": f'<path d="M3 17c3-9 6-9 9-3s6 6 9-6" {L}/>',
    "delete": f'<path d="M5 7h14M9 7V4.5h6V7M6.5 7l1 13h9l1-13" stroke="{RED}" stroke-width="1.6" fill="none" stroke-linejoin="round"/>',
    "ellipse": f'<ellipse cx="12" cy="12" rx="9.5" ry="6" {L}/>',
    "export": f'<rect x="3.5" y="3" width="12" height="18" rx="1" {S}/><path d="M7 8h5M7 12h5M7 16h3" {S}/><path d="M14 14h7M18 11l3 3-3 3" stroke="{GREEN}" stroke-width="1.8" fill="none" stroke-linecap="round"/>',
    "hline": f'<path d="M3 12h18" {L}/><path d="M3 8v8M21 8v8" {S}/>',
    "layerburn": f'<path d="M12 3l9 5-9 5-9-5z" fill="{ACC}" stroke="{DARK}" stroke-width="1.2"/><path d="M3 12l9 5 9-5M3 16l9 5 9-5" {S}/>',
    "layernorm": f'<path d="M12 3l9 5-9 5-9-5z" fill="#cfe2f3" stroke="{DARK}" stroke-width="1.2"/><path d="M3 12l9 5 9-5M3 16l9 5 9-5" {S}/>',
    "parallel": f'<path d="M3 8h18M3 16h18" {L}/><path d="M12 8v8" stroke="{ACC}" stroke-width="1.4" stroke-dasharray="2 1.5"/>',
    "point": f'<path d="M12 4v16M4 12h16" {S}/><circle cx="12" cy="12" r="2.6" {DOT}/>',
    "polygon": f'<path d="M12 3l8.5 6.2-3.2 10.3H6.7L3.5 9.2z" {L}/>',
    "rectangle": f'<rect x="3.5" y="6" width="17" height="12" {L}/>',
    "scalebar": f'<path d="M3 14h18M3 10v8M21 10v8M12 12v4" stroke="{DARK}" stroke-width="2" fill="none"/><path d="M3 7h6" stroke="{ACC}" stroke-width="1.6"/>',
    "select": f'<path d="M6 3l12 9-5.5 1 3 6.5-2.4 1.1-3-6.5L6 18z" fill="#fff" stroke="{DARK}" stroke-width="1.4" stroke-linejoin="round"/>',
    "text": f'<path d="M5 5h14M12 5v15M9 20h6" stroke="{DARK}" stroke-width="2" fill="none" stroke-linecap="round"/>',
    "twoCircles": f'<circle cx="8.5" cy="12" r="6" {L}/><circle cx="16" cy="12" r="5" {L}/>',
    "twoCircles1": f'<circle cx="8.5" cy="12" r="6" {L}/><circle cx="16" cy="12" r="5" {L}/><path d="M8.5 12h7.5" stroke="{ACC}" stroke-width="1.6"/>',
    "twoCircles2": f'<circle cx="8.5" cy="12" r="6" {L}/><circle cx="16" cy="12" r="5" {L}/><circle cx="8.5" cy="12" r="1.4" {DOT}/><circle cx="16" cy="12" r="1.4" {DOT}/>',
    "twoParallel": f'<path d="M3 6h18M3 10h18M3 14h18M3 18h18" {L}/>',
    "vline": f'<path d="M12 3v18" {L}/><path d="M8 3h8M8 21h8" {S}/>',
    "vtline": f'<path d="M3 19h18M12 19V4" {L}/><path d="M12 15h4v4" {S}/>',
    "vtline1": f'<path d="M3 19L21 13M11 5l3 11.5" {L}/><circle cx="11" cy="5" r="1.5" {DOT}/>',
    "vtline2": f'<path d="M3 19L21 13M6 6l15 4M12 7.6l2.9 9.4" {L}/>',
}
for name, body in measure.items():
    write(os.path.join(MEASURE, name + ".svg"), body)

# Sources of the PNG files: name -> (svg body, pixel size).
G = f'fill="none" stroke="{DARK}" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"'
png = {
    "advance": f'<path d="M4 6h16M4 12h16M4 18h16" {G}/><circle cx="9" cy="6" r="2" fill="{BLUE}"/><circle cx="15" cy="12" r="2" fill="{BLUE}"/><circle cx="7" cy="18" r="2" fill="{BLUE}"/>',
    "bitdepth": f'<rect x="3" y="5" width="4" height="14" fill="{BLUE}"/><rect x="10" y="9" width="4" height="10" fill="{BLUE}"/><rect x="17" y="13" width="4" height="6" fill="{BLUE}"/>',
    "camera": f'<rect x="2.5" y="7" width="19" height="13" rx="2" {G}/><path d="M8 7l1.5-3h5L16 7" {G}/><circle cx="12" cy="13.5" r="4" stroke="{BLUE}" stroke-width="1.8" fill="none"/>',
    "capture": f'<rect x="2.5" y="5" width="19" height="14" rx="2" {G}/><circle cx="12" cy="12" r="4" fill="{RED}"/>',
    "cg": f'<path d="M4 18c4 0 4-12 8-12s4 12 8 12" {G}/><path d="M3 20h18" stroke="{BLUE}" stroke-width="1.8"/>',
    "color": f'<circle cx="9" cy="9" r="5.5" fill="#e24a3b" fill-opacity=".85"/><circle cx="15" cy="9" r="5.5" fill="#3bb273" fill-opacity=".85"/><circle cx="12" cy="14.5" r="5.5" fill="#3b7de2" fill-opacity=".85"/>',
    "cooling": f'<path d="M12 2.5v19M3.8 7.2l16.4 9.6M3.8 16.8l16.4-9.6" stroke="{BLUE}" stroke-width="1.8" stroke-linecap="round"/>',
    "dfc": f'<rect x="3" y="3" width="18" height="18" rx="2" fill="{DARK}"/><circle cx="8" cy="9" r="1" fill="#fff"/><circle cx="15" cy="14" r="1" fill="#fff"/><circle cx="11" cy="17" r="1" fill="#fff"/>',
    "exposure": f'<circle cx="12" cy="12" r="4.5" fill="#f2b233"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" stroke="#f2b233" stroke-width="1.8" stroke-linecap="round"/>',
    "flip": f'<path d="M12 3v18" stroke="{DARK}" stroke-width="1.4" stroke-dasharray="2 2"/><path d="M9.5 6L3 18h6.5z" fill="{BLUE}"/><path d="M14.5 6L21 18h-6.5z" {G}/>',
    "histogram": f'<path d="M3 20V14h3v6M7 20V8h3v12M11 20V4h3v16M15 20V10h3v10M19 20v-5h2v5" fill="{BLUE}"/>',
    "light": f'<path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9V16h7v-2.1A6 6 0 0 0 12 3z" {G}/>',
    "misc": f'<circle cx="5.5" cy="12" r="2" fill="{DARK}"/><circle cx="12" cy="12" r="2" fill="{DARK}"/><circle cx="18.5" cy="12" r="2" fill="{DARK}"/>',
    "mode": f'<rect x="3" y="3" width="8" height="8" fill="{BLUE}"/><rect x="13" y="3" width="8" height="8" {G}/><rect x="3" y="13" width="8" height="8" {G}/><rect x="13" y="13" width="8" height="8" fill="{BLUE}"/>',
    "res": f'<rect x="3" y="5" width="18" height="14" {G}/><path d="M7 9h4M7 9v4M17 15h-4M17 15v-4" stroke="{BLUE}" stroke-width="1.8"/>',
    "sample": f'<path d="M3 3h18v18H3z" {G}/><path d="M3 9h18M3 15h18M9 3v18M15 3v18" stroke="{DARK}" stroke-width="1"/><rect x="9" y="9" width="6" height="6" fill="{BLUE}"/>',
    "speed": f'<path d="M4 17a8 8 0 1 1 16 0" {G}/><path d="M12 17l4-6" stroke="{RED}" stroke-width="2" stroke-linecap="round"/>',
    "wb": f'<circle cx="12" cy="12" r="8.5" {G}/><path d="M12 3.5a8.5 8.5 0 0 1 0 17z" fill="{DARK}"/>',
    "record_start": f'<circle cx="12" cy="12" r="8" fill="{RED}"/>',
    "record_stop": f'<rect x="5" y="5" width="14" height="14" rx="1.5" fill="{DARK}"/>',
    "show": f'<path d="M9 5l7 7-7 7" {G}/>',
    "hide": f'<path d="M15 5l-7 7 7 7" {G}/>',
    "collapse": f'<path d="M6 15l6-6 6 6" {G}/>',
    "expansion": f'<path d="M6 9l6 6 6-6" {G}/>',
    "up": f'<path d="M12 19V5M6 11l6-6 6 6" {G}/>',
    "left": f'<path d="M19 12H5M11 6l-6 6 6 6" {G}/>',
    "right": f'<path d="M5 12h14M13 6l6 6-6 6" {G}/>',
    "list": f'<path d="M8 6h13M8 12h13M8 18h13" {G}/><circle cx="4" cy="6" r="1.3" fill="{DARK}"/><circle cx="4" cy="12" r="1.3" fill="{DARK}"/><circle cx="4" cy="18" r="1.3" fill="{DARK}"/>',
    "folderx": f'<path d="M2.5 6.5h7l2 2h10v11h-19z" fill="#f2c45a" stroke="#9a7424" stroke-width="1.2"/><path d="M10 11.5l5 5M15 11.5l-5 5" stroke="{RED}" stroke-width="1.8"/>',
    "lock": f'<rect x="5" y="10.5" width="14" height="10" rx="1.5" fill="{DARK}"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" {G}/>',
    "unlock": f'<rect x="5" y="10.5" width="14" height="10" rx="1.5" fill="{DARK}"/><path d="M8 10.5V7.5a4 4 0 0 1 7.8-1.2" {G}/>',
    "visible": f'<path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" {G}/><circle cx="12" cy="12" r="3" fill="{BLUE}"/>',
    "unvisible": f'<path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" {G}/><path d="M4 20L20 4" stroke="{RED}" stroke-width="1.8"/>',
    "dragMoveCursor": f'<path d="M12 2v20M2 12h20M12 2l-3 3M12 2l3 3M12 22l-3-3M12 22l3-3M2 12l3-3M2 12l3 3M22 12l-3-3M22 12l-3 3" stroke="#000" stroke-width="1.6" fill="none"/>',
    "labelMoveCursor": f'<path d="M4 3l11 8.5-5 .8 2.8 6-2 1-2.8-6L4 17z" fill="#fff" stroke="#000" stroke-width="1.2"/><rect x="14" y="16" width="8" height="5" fill="#fff" stroke="#000" stroke-width="1"/>',
    "line_solid": f'<path d="M1 12h22" stroke="#000" stroke-width="2"/>',
    "line_dashed": f'<path d="M1 12h22" stroke="#000" stroke-width="2" stroke-dasharray="4 2.5"/>',
    "line_dotted": f'<path d="M1 12h22" stroke="#000" stroke-width="2" stroke-dasharray="1.5 2"/>',
    "line_dash_dot": f'<path d="M1 12h22" stroke="#000" stroke-width="2" stroke-dasharray="4 2 1.5 2"/>',
    "line_dash_dot_dot": f'<path d="M1 12h22" stroke="#000" stroke-width="2" stroke-dasharray="4 2 1.5 2 1.5 2"/>',
    "logo": f'<circle cx="12" cy="12" r="10.5" fill="{BLUE}"/><circle cx="12" cy="12" r="6" fill="#fff"/><circle cx="12" cy="12" r="3.2" fill="{DARK}"/><circle cx="13.4" cy="10.6" r="1" fill="#fff"/>',
    "icon": f'<rect x="1.5" y="1.5" width="21" height="21" rx="5" fill="{BLUE}"/><circle cx="12" cy="12" r="6" fill="#fff"/><circle cx="12" cy="12" r="3.2" fill="{DARK}"/>',
}
sizes = {"logo": 128, "icon": 64, "line_solid": 48, "line_dashed": 48, "line_dotted": 48,
         "line_dash_dot": 48, "line_dash_dot_dot": 48, "dragMoveCursor": 32, "labelMoveCursor": 32}
with open(os.path.join(PNGSRC, "sizes.txt"), "w") as f:
    for name, body in png.items():
        write(os.path.join(PNGSRC, name + ".svg"), body)
        f.write(f"{name} {sizes.get(name, 24)}\n")

total = len(toolbar) + len(measure) + len(png)
print("icons:", len(toolbar), "measure:", len(measure), "png:", len(png), "total:", total)
