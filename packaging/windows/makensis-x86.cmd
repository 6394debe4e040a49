@rem makensis making a 32-bit Unicode installer: the script CPack writes has no
@rem Target line of its own, and its makensis arguments cannot carry one.
@makensis "/XTarget x86-unicode" %*
