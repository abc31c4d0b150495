"""The texts of the welcome screen's translation template."""
import re


def template_msgids(pot_path):
    """Every text of the template POT, as written there."""
    msgids = []
    with open(pot_path, encoding="utf-8") as pot:
        for block in pot.read().split("\n\n"):
            match = re.search(r'^msgid ((?:".*"\n?)+)', block, re.M)
            if match:
                text = "".join(re.findall(r'"(.*)"', match.group(1))).replace("\\\"", "\"")
                if text:
                    msgids.append(text)
    return msgids
