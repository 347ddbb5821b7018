from tidepool._cli import main

main()
