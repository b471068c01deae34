namespace lumivane::shell {}
