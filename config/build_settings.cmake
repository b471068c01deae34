# Deployment values of the program, in one place. A deployment overrides them at configure
# time, e.g. cmake -DLUMIVANE_API_BASE_URL=https://api.example.com/prod ...
# The defaults are placeholders of the right form; they reach no real service.
set(LUMIVANE_VERSION "0.2.2" CACHE STRING "Program version (semantic version)")
set(LUMIVANE_API_BASE_URL "https://api.lumivane.example/prod" CACHE STRING "Default backend API address")
set(LUMIVANE_UPDATE_ENDPOINT_DEFAULT "https://updates.lumivane.example/latest.json" CACHE STRING
    "Update endpoint shown at start when UPDATE_ENDPOINT is unset")
set(LUMIVANE_COGNITO_USER_POOL_ID "us-east-1_EXAMPLE00" CACHE STRING "Default sign-in user pool id")
set(LUMIVANE_COGNITO_CLIENT_ID "0000000000000000000example" CACHE STRING "Default OAuth client id")
set(LUMIVANE_COGNITO_DOMAIN "https://auth.lumivane.example" CACHE STRING "Default hosted sign-in domain")
# The self-update's manifest address and the minisign public key (base64 of the .pub file).
set(LUMIVANE_UPDATER_ENDPOINT "https://updates.lumivane.example/latest.json" CACHE STRING "Update manifest address")
set(LUMIVANE_UPDATER_PUBKEY "" CACHE STRING "minisign public key (base64 of the whole .pub file)")
# The public tool library: {base}tools/{software}/{folder}/{file}
set(LUMIVANE_LIBRARY_BASE_URL "https://cdn.jsdelivr.net/gh/lumivane-tools/public-tool-library@latest/" CACHE STRING
    "Public tool library base address")
# The maker's documentation site, linked from the "Claude Code not found" message.
set(LUMIVANE_DOCS_BASE_URL "https://docs.lumivane.example" CACHE STRING "Documentation site address")
# Shown to the pages (read-only): where Claude Code's install scripts live (the manual install
# command), the maker's web site and Claude Code's documentation. The library address above can
# be overridden at run time with the environment variable LUMIVANE_LIBRARY_BASE_URL.
set(LUMIVANE_CLAUDE_INSTALL_BASE_URL "https://claude.ai" CACHE STRING "Claude Code install scripts' address")
set(LUMIVANE_WEBSITE_BASE_URL "https://lumivane.example" CACHE STRING "The maker's web site")
set(LUMIVANE_CLAUDE_DOCS_BASE_URL "https://docs.anthropic.com" CACHE STRING "Claude Code's documentation site")
