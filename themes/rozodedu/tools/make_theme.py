#!/usr/bin/env python3
"""Writes theme.json, the RozoDedu theme, from its scales and the fixed values the kit reads.

The kit's tokens and shadow lists are fixed values; every other token is taken from the scales
by the meaning of its name, so that the file stays coherent if a value is changed here. Run it
from anywhere: it writes ../theme.json beside this folder.
"""

import json
import math
import os

HUES = {  # OKLCH hue and peak chroma of each first-generation scale
    "amber": (75, 0.16), "apple": (140, 0.17), "blue": (256, 0.17), "cobalt": (265, 0.19),
    "coral": (25, 0.16), "ember": (40, 0.17), "gray": (265, 0.004), "ink": (265, 0.02),
    "lilac": (300, 0.14), "mint": (170, 0.12), "smoke": (60, 0.006), "solaris": (90, 0.15),
    "yuzu": (110, 0.15),
}
V2_HUES = {"blue": (262, 0.2), "cyan": (215, 0.13), "green": (150, 0.17), "orange": (50, 0.17),
           "pink": (350, 0.17), "purple": (300, 0.19), "red": (25, 0.19), "yellow": (90, 0.16)}
LIGHT_L = [0.99, 0.975, 0.95, 0.92, 0.89, 0.85, 0.79, 0.71, 0.62, 0.58, 0.5, 0.3]
DARK_L = [0.17, 0.2, 0.25, 0.29, 0.33, 0.38, 0.44, 0.52, 0.62, 0.66, 0.78, 0.94]
CHROMA = [0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.75, 1.0, 1.0, 0.9, 0.5]
ALPHA = [0.012, 0.03, 0.06, 0.1, 0.15, 0.21, 0.28, 0.38, 0.55, 0.6, 0.7, 0.9]


def oklch_hex(l, c, h, a=1.0):
    hr = math.radians(h)
    aa, bb = c * math.cos(hr), c * math.sin(hr)
    l_ = (l + 0.3963377774 * aa + 0.2158037573 * bb) ** 3
    m_ = (l - 0.1055613458 * aa - 0.0638541728 * bb) ** 3
    s_ = (l - 0.0894841775 * aa - 1.2914855480 * bb) ** 3
    rgb = [4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
           -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
           -0.0041960863 * l_ - 0.7034186147 * m_ + 1.7076147010 * s_]

    def enc(x):
        x = min(max(x, 0.0), 1.0)
        return 1.055 * x ** (1 / 2.4) - 0.055 if x > 0.0031308 else 12.92 * x

    return "#" + "".join(f"{round(enc(x) * 255):02x}" for x in rgb) + f"{round(a * 255):02x}"


def with_alpha(hex8, a):
    return hex8[:7] + f"{round(a * 255):02x}"


def scales():
    light, dark = {}, {}
    for hue, (h, c) in HUES.items():
        for n in range(1, 13):
            i = n - 1
            ls = oklch_hex(LIGHT_L[i], c * CHROMA[i], h)
            ds = oklch_hex(DARK_L[i], c * CHROMA[i], h)
            la = with_alpha(oklch_hex(0.5, c, h), ALPHA[i])
            da = with_alpha(oklch_hex(0.8, c * 0.8, h), ALPHA[i])
            values = {f"{hue}-light-{n}": ls, f"{hue}-light-alpha-{n}": la, f"{hue}-dark-{n}": ds,
                      f"{hue}-dark-alpha-{n}": da}
            if hue == "amber":
                values[f"amber-lightalpha-{n}"] = la
                values[f"amber-darkalpha-{n}"] = da
            for k, v in values.items():
                light[k] = dark[k] = v
    for single, (h, c) in {"cyan": (215, 0.13), "purple": (300, 0.19)}.items():
        light[f"{single}-light-9"] = dark[f"{single}-light-9"] = oklch_hex(0.62, c, h)
        light[f"{single}-dark-9"] = dark[f"{single}-dark-9"] = oklch_hex(0.66, c, h)
    for hue, (h, c) in V2_HUES.items():
        for n in range(1, 13):
            light[f"v2-{hue}-{n}"] = dark[f"v2-{hue}-{n}"] = oklch_hex(LIGHT_L[n - 1], c * CHROMA[n - 1], h)
    greys = ["fafafa", "f5f5f5", "f2f2f2", "eeeeee", "dbdbdb", "aeaeae", "808080", "5c5c5c", "3a3a3a",
             "2e2e2e", "242424", "161616", "080808"]
    for step, g in zip([50] + list(range(100, 1300, 100)), greys):
        light[f"v2-grey-{step}"] = dark[f"v2-grey-{step}"] = f"#{g}ff"
    for n in [0, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 30, 40, 50, 60, 70, 80, 90, 100]:
        light[f"v2-alpha-light-{n}"] = dark[f"v2-alpha-light-{n}"] = f"#ffffff{round(n / 100 * 255):02x}"
        light[f"v2-alpha-dark-{n}"] = dark[f"v2-alpha-dark-{n}"] = f"#000000{round(n / 100 * 255):02x}"
    return light, dark


def expand(prefix, parts):
    return [f"{prefix}{p}" for p in parts.split()]


STATUS = "success warning danger info"
AVATARS = "blue cyan gray green orange pink purple red yellow"
SEMANTIC = (
    expand("avatar-", "background-cyan background-lime background-mint background-orange background-pink "
           "background-purple text-cyan text-lime text-mint text-orange text-pink text-purple")
    + expand("background-", "base strong stronger weak") + "base base2 base3 black white".split()
    + expand("border-", "active base color critical-base critical-hover critical-selected disabled focus hover "
             "info-base info-hover info-selected interactive-active interactive-base interactive-disabled "
             "interactive-focus interactive-hover interactive-selected selected strong-active strong-base "
             "strong-disabled strong-focus strong-hover strong-selected success-base success-hover "
             "success-selected warning-base warning-hover warning-selected weak-active weak-base weak-disabled "
             "weak-focus weak-hover weak-selected weaker-active weaker-base weaker-disabled weaker-focus "
             "weaker-hover weaker-selected")
    + expand("button-", "ghost-hover ghost-hover2 primary-base secondary-base secondary-hover")
    + expand("color-", "background-base background-stronger base border-base border-focus border-weak-base "
             "border-weaker-base icon-base icon-critical-base icon-info-active icon-strong-base icon-success-base "
             "icon-warning-base icon-weak-base input-base surface-base surface-base-active surface-base-hover "
             "surface-raised-base surface-raised-base-hover surface-raised-stronger-non-alpha syntax-keyword "
             "syntax-property syntax-type text-base text-interactive-base text-on-critical-base text-strong "
             "text-weak text-weaker")
    + expand("color-v2-background-bg-", "base deep inverse layer-01 layer-02 layer-03 layer-04")
    + expand("color-v2-border-border-", "base focus muted strong")
    + expand("color-v2-icon-icon-", "accent base contrast faint muted")
    + expand("color-v2-overlay-simple-", "overlay-hover overlay-pressed") + ["color-v2-state-fg-danger"]
    + expand("color-v2-text-text-", "accent base faint muted")
    + expand("icon-", "active agent-ask-base agent-build-base agent-docs-base agent-plan-base base brand-base "
             "critical-active critical-base critical-hover diff-add-active diff-add-base diff-add-hover "
             "diff-delete-base diff-delete-hover diff-modified-base disabled focus hover info-active info-base "
             "info-hover interactive-base invert-base on-brand-base on-brand-hover on-brand-selected "
             "on-critical-base on-critical-hover on-critical-selected on-info-base on-info-hover on-info-selected "
             "on-interactive-base on-success-base on-success-hover on-success-selected on-warning-base "
             "on-warning-hover on-warning-selected selected strong-active strong-base strong-disabled "
             "strong-focus strong-hover strong-selected success-active success-base success-hover "
             "warning-active warning-base warning-hover weak-active weak-base weak-disabled weak-focus "
             "weak-hover weak-selected")
    + expand("input-", "active base disabled focus hover selected")
    + expand("markdown-", "block-quote code code-block emph heading horizontal-rule image image-text link "
             "link-text list-enumeration list-item strong text")
    + expand("surface-", "base base-active base-hover base-interactive-active brand-base brand-hover "
             "critical-base critical-strong critical-weak diff-add-base diff-add-strong diff-add-stronger "
             "diff-add-weak diff-add-weaker diff-delete-base diff-delete-strong diff-delete-stronger "
             "diff-delete-weak diff-delete-weaker diff-hidden-base diff-hidden-strong diff-hidden-stronger "
             "diff-hidden-weak diff-hidden-weaker diff-skip-base diff-unchanged-base float-base float-base-hover "
             "info-base info-strong info-weak inset-base inset-base-hover inset-strong inset-strong-hover "
             "interactive-base interactive-hover interactive-weak interactive-weak-hover raised-base "
             "raised-base-active raised-base-hover raised-strong raised-strong-hover raised-stronger "
             "raised-stronger-hover raised-stronger-non-alpha strong stronger-non-alpha success-base "
             "success-strong success-weak warning-base warning-strong warning-weak weak weaker")
    + expand("syntax-", "comment constant critical diff-add diff-delete diff-unknown info keyword object "
             "operator primitive property punctuation regexp string success type variable warning")
    + expand("text-", "base diff-add-base diff-add-strong diff-delete-base diff-delete-strong interactive-base "
             "invert-base invert-strong invert-weak invert-weaker on-brand-base on-brand-strong on-brand-weak "
             "on-brand-weaker on-critical-base on-critical-strong on-critical-weak on-info-base on-info-strong "
             "on-info-weak on-interactive-base on-interactive-weak on-success-base on-success-strong "
             "on-success-weak on-warning-base on-warning-strong on-warning-weak strong stronger weak weaker")
    + ["tw-ring-offset-color"]
    + expand("v2-agent-build-", "background border solid") + expand("v2-agent-explore-", "background border solid")
    + expand("v2-agent-plan-", "background border solid") + ["v2-agent-review-solid", "v2-agent-writer-solid"]
    + expand("v2-avatar-bg-", AVATARS) + expand("v2-avatar-border-", AVATARS) + ["v2-avatar-fg"]
    + expand("v2-background-bg-", "accent base button-neutral code-path contrast deep icon-button-contrast "
             "inverse layer-01 layer-02 layer-03 layer-04")
    + expand("v2-border-border-", "base focus inverse muted strong")
    + expand("v2-icon-icon-", "accent accent-hover base contrast faint inverse muted")
    + expand("v2-illustration-illustration-", "layer-01 layer-02 layer-03")
    + expand("v2-overlay-gradient-", "depth-overlay-depth-bot depth-overlay-depth-top")
    + expand("v2-overlay-simple-", "overlay-contrast-hover overlay-contrast-pressed overlay-hover overlay-pressed "
             "overlay-scrim tab-active-scrim tab-hover-scrim tab-scrim")
    + expand("v2-state-bg-", STATUS) + expand("v2-state-border-", STATUS) + expand("v2-state-fg-", STATUS)
    + expand("v2-text-text-", "accent accent-hover base code-accent code-path contrast faint inverse muted")
)

# The values the kit reads, light then dark.
FIXED = {
    "v2-background-bg-base": ("#ffffffff", "#161616ff"), "background-base": ("#f8f8f8ff", "#121212ff"),
    "v2-background-bg-deep": ("#fafafaff", "#080808ff"), "v2-background-bg-layer-01": ("#fafafaff", "#242424ff"),
    "v2-background-bg-layer-02": ("#f2f2f2ff", "#2e2e2eff"), "v2-background-bg-layer-03": ("#eeeeeeff", "#3a3a3aff"),
    "v2-background-bg-layer-04": ("#dbdbdbff", "#5c5c5cff"), "v2-background-bg-inverse": ("#161616ff", "#ffffffff"),
    "v2-background-bg-contrast": ("#242424ff", "#5c5c5cff"),
    "v2-background-bg-button-neutral": ("#ffffffff", "#ffffff0f"),
    "v2-background-bg-icon-button-contrast": ("#242424ff", "#dbdbdbff"),
    "v2-background-bg-accent": ("#3b5cf6ff", "#3b5cf6ff"),
    "v2-overlay-simple-overlay-contrast-hover": ("#ffffff1f", "#0000003d"),
    "v2-text-text-contrast": ("#ffffffff", "#ffffffff"), "v2-text-text-inverse": ("#ffffffff", "#161616ff"),
    "v2-icon-icon-inverse": ("#ffffffff", "#161616ff"), "v2-text-text-base": ("#161616ff", "#fafafaff"),
    "v2-text-text-muted": ("#5c5c5cff", "#aeaeaeff"), "v2-text-text-faint": ("#808080ff", "#808080ff"),
    "v2-text-text-accent": ("#3b5cf6ff", "#a2bcffff"), "v2-icon-icon-base": ("#3a3a3aff", "#dbdbdbff"),
    "v2-icon-icon-muted": ("#808080ff", "#808080ff"), "v2-icon-icon-faint": ("#aeaeaeff", "#5c5c5cff"),
    "v2-icon-icon-contrast": ("#fafafaff", "#fafafaff"), "v2-icon-icon-accent": ("#3b5cf6ff", "#a2bcffff"),
    "v2-border-border-muted": ("#00000014", "#ffffff14"), "v2-border-border-base": ("#0000001a", "#ffffff1a"),
    "v2-border-border-strong": ("#00000033", "#ffffff33"), "v2-border-border-focus": ("#7698fdff", "#7698fdff"),
    "v2-overlay-simple-overlay-hover": ("#0000000a", "#ffffff0f"),
    "v2-overlay-simple-overlay-pressed": ("#00000014", "#ffffff1a"),
    "v2-overlay-simple-overlay-contrast-pressed": ("#ffffff3d", "#00000066"),
    "v2-overlay-simple-overlay-scrim": ("#00000066", "#00000099"),
    "v2-overlay-gradient-depth-overlay-depth-top": ("#ffffffff", "#ffffffff"),
    "v2-overlay-gradient-depth-overlay-depth-bot": ("#00000000", "#00000000"),
    "v2-state-bg-success": ("#e7f9eaff", "#14361dff"), "v2-state-fg-success": ("#198b43ff", "#6bd586ff"),
    "v2-state-border-success": ("#b8e9c1ff", "#1d783cff"),
    "v2-state-bg-warning": ("#fefaecff", "#4b4025ff"), "v2-state-fg-warning": ("#cb9f34ff", "#f2cf76ff"),
    "v2-state-border-warning": ("#f7e5b5ff", "#ac8833ff"),
    "v2-state-bg-danger": ("#fcecebff", "#461516ff"), "v2-state-fg-danger": ("#b82d35ff", "#f17471ff"),
    "v2-state-border-danger": ("#f2bbb7ff", "#97252bff"),
    "v2-state-bg-info": ("#ecf1feff", "#021945ff"), "v2-state-fg-info": ("#3250dfff", "#7698fdff"),
    "v2-state-border-info": ("#c3d4fdff", "#2c47c8ff"),
    "icon-success-active": ("#197414ff", "#25ff18ff"), "icon-warning-active": ("#805711ff", "#ffca76ff"),
    "icon-info-active": ("#912a9aff", "#fabbffff"), "surface-base": ("#f8f8f8ff", "#1c1c1cff"),
    "surface-weak": ("#e2e2e2ff", "#282727ff"), "surface-raised-stronger-non-alpha": ("#ffffffff", "#191919ff"),
    "surface-raised-base": ("#f3f3f3ff", "#232323ff"), "surface-raised-base-hover": ("#edededff", "#282828ff"),
    "surface-float-base": ("#1d1917ff", "#151515ff"), "border-weak-base": ("#dbdbdbff", "#282828ff"),
    "border-hover": ("#b4b2b2ff", "#565453ff"), "border-active": ("#a6a5a4ff", "#5f5d5cff"),
    "border-disabled": ("#cac9c9ff", "#444342ff"), "text-strong": ("#171717ff", "#edededff"),
    "text-weak": ("#8f8f8fff", "#8e8e8eff"), "text-invert-strong": ("#f8f8f8ff", "#ede8e4ff"),
    "text-base": ("#6f6f6fff", "#a0a0a0ff"), "border-base": ("#c1c0c0ff", "#4d4c4aff"),
    "icon-base": ("#8f8f8fff", "#7e7e7eff"), "icon-invert-base": ("#ffffffff", "#121212ff"),
    "icon-strong-base": ("#1d1917ff", "#ede8e4ff"),
}

# The other semantic tokens: a token whose name speaks of a status or hue takes that status's set,
# an agent or avatar token its hue, and the rest follow the neutral role its name names.
STATUS_WORDS = {"critical": "danger", "delete": "danger", "success": "success", "add": "success",
                "warning": "warning", "modified": "warning", "info": "info", "interactive": "info",
                "brand": "info", "focus": "info", "link": "info"}
HUE_WORDS = {"cyan": "cyan", "lime": "green", "mint": "green", "orange": "orange", "pink": "pink",
             "purple": "purple", "blue": "blue", "green": "green", "red": "red", "yellow": "yellow",
             "gray": None, "build": "orange", "explore": "cyan", "plan": "purple", "review": "green",
             "writer": "pink", "ask": "blue", "docs": "cyan"}


def derived(name, dark, fixed):
    side = 1 if dark else 0
    pick = lambda key: fixed[key][side]
    words = name.split("-")
    if name.startswith("color-") and name[6:] in fixed:
        return pick(name[6:])
    for word in words:
        if word in HUE_WORDS and HUE_WORDS[word]:
            h, c = V2_HUES[HUE_WORDS[word]]
            if "background" in words or "bg" in words:
                return oklch_hex(0.3 if dark else 0.94, c * 0.3, h)
            if "border" in words:
                return oklch_hex(0.42 if dark else 0.84, c * 0.6, h)
            return oklch_hex(0.75 if dark else 0.55, c, h)
    for word in words:
        if word in STATUS_WORDS:
            status = STATUS_WORDS[word]
            if "on" in words:
                return pick("v2-text-text-contrast")
            if "surface" in words or "background" in words:
                return pick(f"v2-state-bg-{status}")
            if "border" in words:
                return pick(f"v2-state-border-{status}")
            return pick(f"v2-state-fg-{status}")
    if "invert" in words or "inverse" in words:
        return pick("v2-text-text-inverse")
    if "disabled" in words:
        return pick("border-disabled")
    if words[0] in ("text", "markdown", "syntax", "avatar"):
        return pick("text-strong") if ("strong" in words or "stronger" in words or "heading" in words) else pick("text-base")
    if words[0] == "icon":
        return pick("icon-strong-base") if "strong" in words else pick("icon-base")
    if words[0] in ("border", "input") or "border" in words:
        return pick("border-weak-base") if "weak" in words or "weaker" in words else pick("border-base")
    if words[0] == "button":
        return pick("v2-overlay-simple-overlay-hover") if "hover" in name else pick("v2-background-bg-button-neutral")
    if "scrim" in words:
        return pick("v2-overlay-simple-overlay-scrim")
    if words[0] in ("surface", "background", "base", "base2", "base3", "v2", "tw"):
        return pick("surface-raised-base-hover") if "hover" in words or "active" in words else pick("surface-base")
    if name == "black":
        return "#000000ff"
    if name == "white":
        return "#ffffffff"
    return pick("v2-background-bg-layer-02")


SHADOWS = {
    "v2-elevation-raised": (
        "#0000000a 0px 2px 4px 0px, #00000014 0px 1px 2px -1px, #0000001f 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
        "#0000004d 0px 2px 4px 0px, #0000004d 0px 1px 2px 0px, #ffffff29 0px 0px 0px 0.5px, #ffffff0f 0px -0.5px 0px 0px"),
    "v2-elevation-floating": (
        "#0000000a 0px 8px 16px 0px, #00000014 0px 4px 8px 0px, #0000001f 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
        "#0000004d 0px 8px 16px 0px, #0000004d 0px 4px 8px 0px, #ffffff29 0px 0px 0px 0.5px, #ffffff0f 0px -0.5px 0px 0px"),
    "v2-elevation-overlay": (
        "#0000000a 0px 16px 32px 0px, #00000014 0px 8px 16px 0px, #0000001f 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
        "#0000004d 0px 16px 32px 0px, #0000004d 0px 8px 16px 0px, #ffffff29 0px 0px 0px 0.5px, #ffffff0f 0px -0.5px 0px 0px"),
    "v2-elevation-button-neutral": (
        "#0000001a 0px 1px 1.5px 0px, #00000024 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
        "#00000066 0px 1px 2px 0px, #ffffff33 0px 0px 0px 0.5px, #ffffff1a 0px -0.5px 0px 0px"),
    "v2-elevation-button-contrast": (
        "#00000033 0px 1px 1.5px 0px, #3a3a3aff 0px 0px 0px 0.5px, #ffffff24 0px 1px 2px 0px inset, "
        "#0000000f 0px -1px 2px 0px inset, #00000000 0px 0px 0px 0px",
        "#00000066 0px 1px 2px 0px, #ffffff66 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px inset, "
        "#00000000 0px 0px 0px 0px inset, #ffffff4d 0px -0.5px 0px 0px"),
    "v2-elevation-elements": ("#00000066 0px 0.5px 0.5px 0px", "#00000066 0px 0.5px 0.5px 0px"),
    "v2-elevation-switch-off": (
        "#00000014 0px 1px 1px 0px inset, #00000014 0px 0.5px 0.5px 0px inset, #0000001a 0px 0px 0px 0.5px inset",
        "#ffffff1a 0px -0.5px 0px 0px inset, #00000000 0px 0px 0px 0px inset, #ffffff29 0px 0px 0px 0.5px inset"),
    "v2-elevation-switch-on": (
        "#0000001a 0px 2px 2px 0px inset, #0000001a 0px 1px 1px 0px inset, #00000033 0px 0px 0px 0.5px inset",
        "#ffffff1a 0px -0.5px 0px 0px inset, #00000000 0px 0px 0px 0px inset, #ffffff29 0px 0px 0px 0.5px inset"),
    "shadow-md": (
        "#00000013 0px 6px 12px -2px, #00000013 0px 4px 8px -2px, #0000001a 0px 1px 2px 0px",
        "#0000001a 0px 6px 12px -2px, #00000026 0px 4px 8px -2px, #00000026 0px 1px 2px 0px"),
}
# The shadow lists no kit field reads, in the same style.
OTHER_SHADOWS = {
    "shadow-lg": ("#00000014 0px 12px 24px -4px, #0000000d 0px 4px 8px -2px",
                  "#00000040 0px 12px 24px -4px, #00000026 0px 4px 8px -2px"),
    "shadow-lg-border-base": ("#00000014 0px 12px 24px -4px, #0000001a 0px 0px 0px 1px",
                              "#00000040 0px 12px 24px -4px, #ffffff1a 0px 0px 0px 1px"),
    "shadow-xs": ("#1310100a 0px 1px 2px -1px, #1310100f 0px 1px 2px 0px",
                  "#0000001a 0px 1px 2px -1px, #00000026 0px 1px 2px 0px"),
    "shadow-xs-border": ("#1310100f 0px 1px 2px 0px, #00000024 0px 0px 0px 1px",
                         "#00000026 0px 1px 2px 0px, #ffffff1f 0px 0px 0px 1px"),
    "shadow-xs-border-base": ("#1310100f 0px 1px 2px 0px, #c1c0c0ff 0px 0px 0px 1px",
                              "#00000026 0px 1px 2px 0px, #4d4c4aff 0px 0px 0px 1px"),
    "shadow-xs-border-critical-base": ("#1310100f 0px 1px 2px 0px, #b82d35ff 0px 0px 0px 1px",
                                       "#00000026 0px 1px 2px 0px, #f17471ff 0px 0px 0px 1px"),
    "shadow-xs-border-critical-focus": ("#b82d3540 0px 0px 0px 3px, #b82d35ff 0px 0px 0px 1px",
                                        "#f1747140 0px 0px 0px 3px, #f17471ff 0px 0px 0px 1px"),
    "shadow-xs-border-focus": ("#7698fd40 0px 0px 0px 3px, #7698fdff 0px 0px 0px 1px",
                               "#7698fd40 0px 0px 0px 3px, #7698fdff 0px 0px 0px 1px"),
    "shadow-xs-border-hover": ("#1310100f 0px 1px 2px 0px, #b4b2b2ff 0px 0px 0px 1px",
                               "#00000026 0px 1px 2px 0px, #565453ff 0px 0px 0px 1px"),
    "shadow-xs-border-select": ("#1310100f 0px 1px 2px 0px, #3b5cf6ff 0px 0px 0px 1px",
                                "#00000026 0px 1px 2px 0px, #a2bcffff 0px 0px 0px 1px"),
    "shadow-xxs-border": ("#00000024 0px 0px 0px 0.5px", "#ffffff1f 0px 0px 0px 0.5px"),
}

NUMBERS = [("bottom-fade", 0)] + [(f"breakpoint-{k}", v) for k, v in
                                   [("sm", 640), ("md", 768), ("lg", 1024), ("xl", 1280), ("2xl", 1536)]] + [
    (f"container-{k}", v) for k, v in [("3xs", 256), ("2xs", 288), ("xs", 320), ("sm", 384), ("md", 448),
                                       ("lg", 512), ("xl", 576), ("2xl", 672), ("3xl", 768), ("4xl", 896),
                                       ("5xl", 1024), ("6xl", 1152), ("7xl", 1280), ("session", 744)]] + [
    ("font-size-small", 13), ("font-size-base", 14), ("font-size-large", 16), ("font-size-x-large", 20),
    ("font-weight-regular", 400), ("font-weight-medium", 500), ("font-weight-bold", 670),
    ("leading-text-tight", 12), ("leading-text-compact", 16), ("letter-spacing-normal", 0),
    ("letter-spacing-tight", -0.16), ("letter-spacing-tightest", -0.32), ("line-height-tight", 12),
    ("line-height-compact", 16), ("line-height-base", 20), ("paragraph-spacing-base", 0), ("radius-xs", 2),
    ("radius-sm", 4), ("radius-md", 6), ("radius-lg", 8), ("radius-xl", 10), ("spacing", 4), ("text-sm", 13),
    ("text-lg", 16), ("text-xl", 20), ("tw-animation-iteration-count", 1), ("tw-divide-y-reverse", 0),
    ("tw-enter-blur", 0), ("tw-enter-opacity", 1), ("tw-enter-rotate", 0), ("tw-enter-scale", 1),
    ("tw-enter-translate-x", 0), ("tw-enter-translate-y", 0), ("tw-exit-blur", 0), ("tw-exit-opacity", 1),
    ("tw-exit-rotate", 0), ("tw-exit-scale", 1), ("tw-exit-translate-x", 0), ("tw-exit-translate-y", 0),
    ("tw-ring-offset-width", 0), ("tw-scale-x", 1), ("tw-scale-y", 1), ("tw-scale-z", 1), ("tw-translate-x", 0),
    ("tw-translate-y", 0), ("tw-translate-z", 0)]


def main():
    light, dark = scales()
    assert len(SEMANTIC) == 398 and len(set(SEMANTIC)) == 398, len(SEMANTIC)
    fixed = dict(FIXED)
    for n in (20, 60, 100):
        fixed[f"v2-alpha-light-{n}"] = (light[f"v2-alpha-light-{n}"],) * 2
    for n in (8, 100):
        fixed[f"v2-alpha-dark-{n}"] = (light[f"v2-alpha-dark-{n}"],) * 2
    for name in SEMANTIC:
        light[name] = fixed[name][0] if name in fixed else derived(name, False, fixed)
        dark[name] = fixed[name][1] if name in fixed else derived(name, True, fixed)
    assert len(light) == len(dark) == 1197, len(light)
    shadows = {**SHADOWS, **OTHER_SHADOWS}
    assert len(shadows) == 20 and len(NUMBERS) == 66
    names = sorted(shadows)
    doc = {
        "name": "RozoDedu",
        "blend": {"mode": "srgb", "over": "v2-background-bg-base"},
        "light": dict(sorted(light.items())),
        "dark": dict(sorted(dark.items())),
        "shadows": {"light": {k: shadows[k][0] for k in names}, "dark": {k: shadows[k][1] for k in names}},
        "numbers": dict(NUMBERS),
    }
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "theme.json")
    with open(out, "w") as f:
        f.write(json.dumps(doc, indent=2) + "\n")


if __name__ == "__main__":
    main()
