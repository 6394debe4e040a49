@rem makensis making a 64-bit Unicode installer: the script CPack writes has no
@rem Target line of its own, and its makensis arguments cannot carry one.
@makensis "/XTarget amd64-unicode" %*
