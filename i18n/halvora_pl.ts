<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>AboutView</name>
    <message>
        <source>Version %1</source>
        <translatorcomment>Glossary of the Polish interface; keep these terms in every text.
app = aplikacja; output = wyjście (output device = urządzenie wyjściowe; System Output = Wyjście systemowe);
equalizer, EQ = korektor; preset = preset (presetu, presety; Moje presety); preamp = przedwzmacniacz;
mute = wycisz, unmute = wyłącz wyciszenie, muted = wyciszono / wyciszone; volume = głośność;
boost = wzmocnienie; lower (ducking) = ściszać; call = rozmowa; call app = aplikacja do rozmów;
record = nagrywaj, recording = nagrywanie (the act) / nagranie (the file); level meters = wskaźniki poziomu;
tap = przechwytywanie (dźwięku); aggregate device = urządzenie zbiorcze; sample rate = częstotliwość próbkowania;
headroom = zapas głośności; peaks = szczyty; tray = zasobnik systemowy; Settings = Ustawienia.
Halvora is inflected like a Polish feminine noun (Halvory, Halvorze, Halvorę).
Verbatim: application, device, file and preset names the user gave; OSStatus, WAV, dBFS, macOS, Finder, Linux, PipeWire, apt.
Tone: the informal &quot;Ty&quot; of desktop software, imperative verbs on buttons (Zapisz, Usuń, Wybierz).</translatorcomment>
        <translation>Wersja %1</translation>
    </message>
</context>
<context>
    <name>AppRow</name>
    <message>
        <source>Can’t control audio</source>
        <translation>Nie można sterować dźwiękiem</translation>
    </message>
    <message>
        <source>Output disconnected, muted</source>
        <translation>Wyjście odłączone, wyciszono</translation>
    </message>
    <message>
        <source>Choose another output below, or reconnect the device.</source>
        <translation>Wybierz poniżej inne wyjście albo podłącz urządzenie ponownie.</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Nagrywanie</translation>
    </message>
    <message>
        <source>On a call</source>
        <translation>W trakcie rozmowy</translation>
    </message>
    <message>
        <source>Lowered for call</source>
        <translation>Ściszona na czas rozmowy</translation>
    </message>
    <message>
        <source>Playing</source>
        <translation>Odtwarza</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bezczynna</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>Wyłącz wyciszenie</translation>
    </message>
    <message>
        <source>Unmute %1</source>
        <translation>Wyłącz wyciszenie: %1</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Wycisz</translation>
    </message>
    <message>
        <source>Mute %1</source>
        <translation>Wycisz: %1</translation>
    </message>
    <message>
        <source>Less</source>
        <translation>Zwiń</translation>
    </message>
    <message>
        <source>Collapse %1</source>
        <translation>Zwiń: %1</translation>
    </message>
    <message>
        <source>Output, equalizer and recording</source>
        <translation>Wyjście, korektor i nagrywanie</translation>
    </message>
    <message>
        <source>Expand %1</source>
        <translation>Rozwiń: %1</translation>
    </message>
    <message>
        <source>Part of this app&apos;s sound plays directly: it asked not to be moved</source>
        <translation>Część dźwięku tej aplikacji gra bezpośrednio: aplikacja poprosiła, by jej nie przenosić</translation>
    </message>
    <message>
        <source>Centre</source>
        <translation>Środek</translation>
    </message>
    <message>
        <source>%1 balance, centre</source>
        <translation>%1 – balans, środek</translation>
    </message>
    <message>
        <source>L %1</source>
        <translation>L %1</translation>
    </message>
    <message>
        <source>%1 balance, %2 % left</source>
        <translation>%1 – balans, %2 % w lewo</translation>
    </message>
    <message>
        <source>R %1</source>
        <translation>P %1</translation>
    </message>
    <message>
        <source>%1 balance, %2 % right</source>
        <translation>%1 – balans, %2 % w prawo</translation>
    </message>
</context>
<context>
    <name>AppRowView</name>
    <message>
        <source>Retry</source>
        <translation>Ponów</translation>
    </message>
    <message>
        <source> percent</source>
        <translation> procent</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Double-click to reset to 100%</source>
        <translation>Kliknij dwukrotnie, aby przywrócić 100%</translation>
    </message>
    <message>
        <source>%1 volume, %2 %</source>
        <translation>%1 – głośność, %2 %</translation>
    </message>
    <message>
        <source>Even out volume</source>
        <translation>Wyrównuj głośność</translation>
    </message>
    <message>
        <source>Brings loud and quiet passages closer together</source>
        <translation>Zbliża do siebie głośne i ciche fragmenty</translation>
    </message>
</context>
<context>
    <name>BalanceRow</name>
    <message>
        <source>Balance</source>
        <translation>Balans</translation>
    </message>
    <message>
        <source>Double-click to centre</source>
        <translation>Kliknij dwukrotnie, aby wyśrodkować</translation>
    </message>
</context>
<context>
    <name>Banner</name>
    <message>
        <source>Dismiss</source>
        <translation>Zamknij</translation>
    </message>
</context>
<context>
    <name>DeviceRow</name>
    <message>
        <source>Output</source>
        <translation>Wyjście</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Systemowe</translation>
    </message>
    <message>
        <source>Disconnected, muted</source>
        <translation>Odłączone, wyciszono</translation>
    </message>
    <message>
        <source>System Output</source>
        <translation>Wyjście systemowe</translation>
    </message>
    <message>
        <source>System Output (%1)</source>
        <translation>Wyjście systemowe (%1)</translation>
    </message>
</context>
<context>
    <name>EQPresets</name>
    <message>
        <source>Basic</source>
        <translation>Podstawowe</translation>
    </message>
    <message>
        <source>Flat</source>
        <translation>Płaska</translation>
    </message>
    <message>
        <source>Bass Boost</source>
        <translation>Więcej basu</translation>
    </message>
    <message>
        <source>Treble Boost</source>
        <translation>Więcej sopranów</translation>
    </message>
    <message>
        <source>Loudness</source>
        <translation>Loudness</translation>
    </message>
    <message>
        <source>Genres</source>
        <translation>Gatunki</translation>
    </message>
    <message>
        <source>Acoustic</source>
        <translation>Akustyczna</translation>
    </message>
    <message>
        <source>Blues</source>
        <translation>Blues</translation>
    </message>
    <message>
        <source>Classical</source>
        <translation>Klasyczna</translation>
    </message>
    <message>
        <source>Country</source>
        <translation>Country</translation>
    </message>
    <message>
        <source>Dance</source>
        <translation>Dance</translation>
    </message>
    <message>
        <source>Electronic</source>
        <translation>Elektroniczna</translation>
    </message>
    <message>
        <source>Funk</source>
        <translation>Funk</translation>
    </message>
    <message>
        <source>Hip-Hop</source>
        <translation>Hip-hop</translation>
    </message>
    <message>
        <source>Jazz</source>
        <translation>Jazz</translation>
    </message>
    <message>
        <source>Latin</source>
        <translation>Latynoska</translation>
    </message>
    <message>
        <source>Metal</source>
        <translation>Metal</translation>
    </message>
    <message>
        <source>Pop</source>
        <translation>Pop</translation>
    </message>
    <message>
        <source>Reggae</source>
        <translation>Reggae</translation>
    </message>
    <message>
        <source>R&amp;B</source>
        <translation>R&amp;B</translation>
    </message>
    <message>
        <source>Rock</source>
        <translation>Rock</translation>
    </message>
    <message>
        <source>Soul</source>
        <translation>Soul</translation>
    </message>
    <message>
        <source>Moods</source>
        <translation>Nastroje</translation>
    </message>
    <message>
        <source>Bright</source>
        <translation>Jasne</translation>
    </message>
    <message>
        <source>Late Night</source>
        <translation>Późny wieczór</translation>
    </message>
    <message>
        <source>Lounge</source>
        <translation>Lounge</translation>
    </message>
    <message>
        <source>Powerful</source>
        <translation>Mocne</translation>
    </message>
    <message>
        <source>Soft</source>
        <translation>Łagodne</translation>
    </message>
    <message>
        <source>Warm</source>
        <translation>Ciepłe</translation>
    </message>
    <message>
        <source>Use Cases</source>
        <translation>Zastosowania</translation>
    </message>
    <message>
        <source>Car Audio</source>
        <translation>Samochód</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>Kino</translation>
    </message>
    <message>
        <source>Club</source>
        <translation>Klub</translation>
    </message>
    <message>
        <source>Headphones</source>
        <translation>Słuchawki</translation>
    </message>
    <message>
        <source>Large Hall</source>
        <translation>Duża sala</translation>
    </message>
    <message>
        <source>Piano</source>
        <translation>Fortepian</translation>
    </message>
    <message>
        <source>Podcast</source>
        <translation>Podcast</translation>
    </message>
    <message>
        <source>Small Speakers</source>
        <translation>Małe głośniki</translation>
    </message>
    <message>
        <source>Spoken Word</source>
        <translation>Słowo mówione</translation>
    </message>
    <message>
        <source>Vocal</source>
        <translation>Wokal</translation>
    </message>
</context>
<context>
    <name>EQSection</name>
    <message>
        <source>My Presets</source>
        <translation>Moje presety</translation>
    </message>
    <message>
        <source>Save Current as Preset…</source>
        <translation>Zapisz bieżące jako preset…</translation>
    </message>
    <message>
        <source>Delete Preset</source>
        <translation>Usuń preset</translation>
    </message>
    <message>
        <source>Reset to Flat</source>
        <translation>Przywróć płaską charakterystykę</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Korektor</translation>
    </message>
    <message>
        <source>Preamp</source>
        <translation>Przedwzmacniacz</translation>
    </message>
    <message>
        <source>Double-click to reset</source>
        <translation>Kliknij dwukrotnie, aby wyzerować</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Nazwa presetu</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Zapisz</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source> hertz</source>
        <translation> Hz</translation>
    </message>
    <message>
        <source> decibels</source>
        <translation> dB</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Własne</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>Preamp, %1</source>
        <translation>Przedwzmacniacz, %1</translation>
    </message>
</context>
<context>
    <name>LoginItem</name>
    <message>
        <source>the program&apos;s path cannot be written into an autostart entry</source>
        <translation>ścieżki programu nie da się zapisać we wpisie autostartu</translation>
    </message>
    <message>
        <source>could not create %1</source>
        <translation>nie udało się utworzyć %1</translation>
    </message>
</context>
<context>
    <name>Mixer</name>
    <message>
        <source>A call app</source>
        <translation>Aplikacja do rozmów</translation>
    </message>
    <message>
        <source>%1 is on a call. Other apps lowered to %2%.</source>
        <translation>%1: trwa rozmowa. Inne aplikacje ściszono do %2%.</translation>
    </message>
    <message>
        <source>No output</source>
        <translation>Brak wyjścia</translation>
    </message>
</context>
<context>
    <name>MixerView</name>
    <message>
        <source>Nothing is playing</source>
        <translation>Nic nie jest odtwarzane</translation>
    </message>
    <message>
        <source>Apps appear here as soon as they play sound.</source>
        <translation>Aplikacje pojawią się tutaj, gdy tylko zaczną odtwarzać dźwięk.</translation>
    </message>
</context>
<context>
    <name>OutputPicker</name>
    <message>
        <source>Output</source>
        <translation>Wyjście</translation>
    </message>
</context>
<context>
    <name>Panel</name>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Wstecz</translation>
    </message>
    <message>
        <source>Quit Halvora</source>
        <translation>Zakończ Halvorę</translation>
    </message>
    <message>
        <source>Update %1</source>
        <translation>Aktualizacja %1</translation>
    </message>
    <message>
        <source>Download Halvora %1</source>
        <translation>Pobierz Halvorę %1</translation>
    </message>
    <message>
        <source>Allow Halvora to control app audio</source>
        <translation>Pozwól Halvorze sterować dźwiękiem aplikacji</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Kontynuuj</translation>
    </message>
</context>
<context>
    <name>PlatformTexts</name>
    <message>
        <source>Show in Finder</source>
        <translation>Pokaż w Finderze</translation>
    </message>
    <message>
        <source>Show in Files</source>
        <translation>Pokaż w menedżerze plików</translation>
    </message>
    <message>
        <source>Free per-app volume, output routing, equalizer and recording for macOS.

</source>
        <translation>Bezpłatna regulacja głośności, wybór wyjścia, korektor i nagrywanie osobno dla każdej aplikacji w systemie macOS.

</translation>
    </message>
    <message>
        <source>Free per-app volume, output routing, equalizer and recording for Linux.

</source>
        <translation>Bezpłatna regulacja głośności, wybór wyjścia, korektor i nagrywanie osobno dla każdej aplikacji w systemie Linux.

</translation>
    </message>
    <message>
        <source>You have version %1. Download the new version and replace Halvora in Applications.</source>
        <translation>Masz wersję %1. Pobierz nową wersję i zastąp nią Halvorę w folderze Aplikacje.</translation>
    </message>
    <message>
        <source>You have version %1. Download the new package and install it over this one with your package manager (for example sudo apt install ./halvora_*.deb); your settings are kept.</source>
        <translation>Masz wersję %1. Pobierz nowy pakiet i zainstaluj go na miejsce obecnego menedżerem pakietów (na przykład sudo apt install ./halvora_*.deb); Twoje ustawienia zostaną zachowane.</translation>
    </message>
    <message>
        <source>macOS asks for “System Audio Recording” access. Halvora uses it only to change each app’s volume, route it to an output and apply EQ. Audio is processed on your Mac and never leaves it.</source>
        <translation>macOS prosi o dostęp do „Nagrywania dźwięku systemowego”. Halvora używa go wyłącznie do zmiany głośności każdej aplikacji, kierowania jej dźwięku na wybrane wyjście i stosowania korektora. Dźwięk jest przetwarzany na Twoim Macu i nigdy go nie opuszcza.</translation>
    </message>
    <message>
        <source>Halvora needs access to the sound of other apps. It uses it only to change each app’s volume, route it to an output and apply EQ. Audio is processed on this computer and never leaves it.</source>
        <translation>Halvora potrzebuje dostępu do dźwięku innych aplikacji. Używa go wyłącznie do zmiany głośności każdej aplikacji, kierowania jej dźwięku na wybrane wyjście i stosowania korektora. Dźwięk jest przetwarzany na tym komputerze i nigdy go nie opuszcza.</translation>
    </message>
    <message>
        <source>Access is turned off. Enable Halvora in System Settings › Privacy &amp; Security › Screen &amp; System Audio Recording.</source>
        <translation>Dostęp jest wyłączony. Włącz Halvorę w Ustawieniach systemowych › Prywatność i ochrona › Nagrywanie ekranu i dźwięku systemowego.</translation>
    </message>
    <message>
        <source>Access is turned off. Allow Halvora to record audio in your desktop’s privacy or app permission settings.</source>
        <translation>Dostęp jest wyłączony. Zezwól Halvorze na nagrywanie dźwięku w ustawieniach prywatności lub uprawnień aplikacji swojego pulpitu.</translation>
    </message>
    <message>
        <source>Open System Settings</source>
        <translation>Otwórz Ustawienia systemowe</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Otwórz ustawienia</translation>
    </message>
</context>
<context>
    <name>RecordRow</name>
    <message>
        <source>Record</source>
        <translation>Nagrywanie</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Zatrzymaj</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Rozpocznij</translation>
    </message>
    <message>
        <source>Records this app’s sound (before volume and mute) to a WAV file</source>
        <translation>Nagrywa dźwięk tej aplikacji (przed zmianą głośności i wyciszeniem) do pliku WAV</translation>
    </message>
    <message>
        <source>Stop recording %1</source>
        <translation>Zatrzymaj nagrywanie: %1</translation>
    </message>
    <message>
        <source>Start recording %1</source>
        <translation>Rozpocznij nagrywanie: %1</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Choose from Applications…</source>
        <translation>Wybierz spośród aplikacji…</translation>
    </message>
    <message>
        <source>Applications (*.desktop)</source>
        <translation>Aplikacje (*.desktop)</translation>
    </message>
    <message>
        <source>Focus Mode</source>
        <translation>Tryb skupienia</translation>
    </message>
    <message>
        <source>Lower other apps during calls</source>
        <translation>Ściszaj inne aplikacje podczas rozmów</translation>
    </message>
    <message>
        <source>When a call app below uses the microphone, everything else fades down and comes back when the call ends.</source>
        <translation>Gdy jedna z poniższych aplikacji do rozmów używa mikrofonu, wszystko inne płynnie cichnie i wraca po zakończeniu rozmowy.</translation>
    </message>
    <message>
        <source>Lower to</source>
        <translation>Ścisz do</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>Usuń: %1</translation>
    </message>
    <message>
        <source>Add App</source>
        <translation>Dodaj aplikację</translation>
    </message>
    <message>
        <source>Reset List</source>
        <translation>Przywróć listę</translation>
    </message>
    <message>
        <source>Recordings</source>
        <translation>Nagrania</translation>
    </message>
    <message>
        <source>Change…</source>
        <translation>Zmień…</translation>
    </message>
    <message>
        <source>24-bit WAV at the output’s sample rate.</source>
        <translation>24-bitowy WAV z częstotliwością próbkowania wyjścia.</translation>
    </message>
    <message>
        <source>Volume &amp; Safety</source>
        <translation>Głośność i bezpieczeństwo</translation>
    </message>
    <message>
        <source>Maximum app volume</source>
        <translation>Limit głośności aplikacji</translation>
    </message>
    <message>
        <source>Equalizer auto headroom</source>
        <translation>Automatyczny zapas głośności korektora</translation>
    </message>
    <message>
        <source>Keeps the overall loudness unchanged when the equalizer is on, so EQ changes the tone, not the level. Peaks are limited to −1 dBFS.</source>
        <translation>Utrzymuje niezmienioną ogólną głośność, gdy korektor jest włączony, więc korektor zmienia brzmienie, a nie poziom. Szczyty są ograniczane do −1 dBFS.</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Wygląd</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Motyw</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Systemowy</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Jasny</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Ciemny</translation>
    </message>
    <message>
        <source>Glass effect</source>
        <translation>Efekt szkła</translation>
    </message>
    <message>
        <source>Animations</source>
        <translation>Animacje</translation>
    </message>
    <message>
        <source>Live level meters</source>
        <translation>Wskaźniki poziomu na żywo</translation>
    </message>
    <message>
        <source>Turning off meters and animations saves a little CPU while the panel is open. Sound processing is not affected.</source>
        <translation>Wyłączenie wskaźników i animacji nieco odciąża procesor, gdy panel jest otwarty. Nie wpływa to na przetwarzanie dźwięku.</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Ogólne</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Język</translation>
    </message>
    <message>
        <source>Restart to Apply</source>
        <translation>Uruchom ponownie, aby zastosować</translation>
    </message>
    <message>
        <source>Launch at login</source>
        <translation>Uruchamiaj po zalogowaniu</translation>
    </message>
    <message>
        <source>Reset All App Volumes and EQ</source>
        <translation>Przywróć głośność i korektor wszystkich aplikacji</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Boost makes apps louder than their original level. Peaks are limited to −1 dBFS, so the signal never clips, but loud content at high system volume can still strain small speakers. Raise it with care.</source>
        <translation>Wzmocnienie sprawia, że aplikacje grają głośniej niż ich pierwotny poziom. Szczyty są ograniczane do −1 dBFS, więc sygnał nigdy nie przesterowuje, ale głośny materiał przy wysokiej głośności systemu może przeciążyć małe głośniki. Zwiększaj ostrożnie.</translation>
    </message>
    <message>
        <source>Apps can never play louder than their original level.</source>
        <translation>Aplikacje nigdy nie zagrają głośniej niż ich pierwotny poziom.</translation>
    </message>
    <message>
        <source>100% (no boost)</source>
        <translation>100% (bez wzmocnienia)</translation>
    </message>
    <message>
        <source>About Halvora %1</source>
        <translation>O programie Halvora %1</translation>
    </message>
</context>
<context>
    <name>Shell</name>
    <message>
        <source>This desktop does not show tray icons, so Halvora opens as a window. Closing the window quits Halvora; starting Halvora again brings it back.</source>
        <translation>To środowisko nie wyświetla ikon w zasobniku systemowym, więc Halvora otwiera się w oknie. Zamknięcie okna kończy działanie Halvory; ponowne uruchomienie Halvory przywraca okno.</translation>
    </message>
</context>
<context>
    <name>StatusMenu</name>
    <message>
        <source>About Halvora</source>
        <translation>O programie Halvora</translation>
    </message>
    <message>
        <source>Open Mixer</source>
        <translation>Otwórz mikser</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Ustawienia…</translation>
    </message>
    <message>
        <source>Launch at Login</source>
        <translation>Uruchamiaj po zalogowaniu</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Sprawdź aktualizacje…</translation>
    </message>
    <message>
        <source>Quit Halvora</source>
        <translation>Zakończ Halvorę</translation>
    </message>
</context>
<context>
    <name>TapError</name>
    <message>
        <source>Could not take over the app&apos;s sound.</source>
        <translation>Nie udało się przejąć dźwięku aplikacji.</translation>
    </message>
    <message>
        <source>The app&apos;s sound comes in a format that cannot be processed.</source>
        <translation>Dźwięk aplikacji ma format, którego nie da się przetworzyć.</translation>
    </message>
    <message>
        <source>Could not connect the app to its output device.</source>
        <translation>Nie udało się połączyć aplikacji z jej urządzeniem wyjściowym.</translation>
    </message>
    <message>
        <source>Could not start processing the app&apos;s sound.</source>
        <translation>Nie udało się uruchomić przetwarzania dźwięku aplikacji.</translation>
    </message>
    <message>
        <source>Could not start the output device.</source>
        <translation>Nie udało się uruchomić urządzenia wyjściowego.</translation>
    </message>
    <message>
        <source>Could not create the recording file.</source>
        <translation>Nie udało się utworzyć pliku nagrania.</translation>
    </message>
    <message>
        <source>Could not set the recording&apos;s format.</source>
        <translation>Nie udało się ustawić formatu nagrania.</translation>
    </message>
    <message>
        <source>Could not set up the app&apos;s sound.</source>
        <translation>Nie udało się przygotować dźwięku aplikacji.</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>Halvora %1 is available</source>
        <translation>Dostępna jest Halvora %1</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Pobierz</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Później</translation>
    </message>
    <message>
        <source>Halvora is up to date</source>
        <translation>Halvora jest aktualna</translation>
    </message>
    <message>
        <source>You have the latest version.</source>
        <translation>Masz najnowszą wersję.</translation>
    </message>
    <message>
        <source>Could not check for updates</source>
        <translation>Nie udało się sprawdzić aktualizacji</translation>
    </message>
    <message>
        <source>Check your internet connection and try again.</source>
        <translation>Sprawdź połączenie z internetem i spróbuj ponownie.</translation>
    </message>
</context>
<context>
    <name>halvora::controller::AudioController</name>
    <message>
        <source>Launch at login: %1</source>
        <translation>Uruchamianie po zalogowaniu: %1</translation>
    </message>
    <message>
        <source>Start playback in this app first, then press record.</source>
        <translation>Najpierw rozpocznij odtwarzanie w tej aplikacji, a potem naciśnij nagrywanie.</translation>
    </message>
    <message>
        <source>Could not start recording: %1</source>
        <translation>Nie udało się rozpocząć nagrywania: %1</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Wybierz</translation>
    </message>
    <message>
        <source>Could not save settings: %1</source>
        <translation>Nie udało się zapisać ustawień: %1</translation>
    </message>
    <message>
        <source>Halvora keeps at most %1 presets. Delete one to save “%2”.</source>
        <translation>Halvora przechowuje najwyżej %1 presetów. Usuń któryś, aby zapisać „%2”.</translation>
    </message>
    <message>
        <source>“%1” is a built-in preset name. Choose another name.</source>
        <translation>„%1” to nazwa wbudowanego presetu. Wybierz inną nazwę.</translation>
    </message>
    <message>
        <source>Recording of %1 stopped: the output device changed its sample rate.</source>
        <translation>Nagrywanie aplikacji %1 zatrzymano: urządzenie wyjściowe zmieniło częstotliwość próbkowania.</translation>
    </message>
    <message>
        <source>Recording of %1 stopped: %2</source>
        <translation>Nagrywanie aplikacji %1 zatrzymano: %2</translation>
    </message>
    <message>
        <source>Recording of %1 is missing %2 s of sound: the disk did not keep up.</source>
        <translation>W nagraniu aplikacji %1 brakuje %2 s dźwięku: dysk nie nadążał.</translation>
    </message>
    <message>
        <source>Could not switch output to %1.</source>
        <translation>Nie udało się przełączyć wyjścia na %1.</translation>
    </message>
</context>
</TS>
