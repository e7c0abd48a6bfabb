# Debian packages of the install components: filled in by the packaging step.
