/*
 * Holds the mail texts sent after an activation attempt, twenty languages of eight texts each, in
 * one compile-time array sorted by ID, and hands one out by its ID. Two static_asserts check the
 * order and the total count while building, and StringTableEntry finds an ID by binary search over
 * that order. A text is returned exactly as written: nothing here replaces the $$ placeholders or
 * turns the backslash-n pairs into line breaks.
 */
#include "config/string_table.h"

#include <algorithm>
#include <iterator>

namespace brevora {
namespace {

// One text of the string table. The ID of text number n (801..808) of the
// language with number L is n + L / 5. The slots are the same in every language:
//   801 subject and 802 body of the mail that carries the unlock keys,
//   803 subject and 804 body when the serial number was already used or is locked,
//   805 subject and 806 body when the serial number is unknown,
//   807 subject and 808 body when activation failed for any other reason.
// Line breaks are written as the two characters backslash and "n"; the texts
// keep the same $$ placeholders, the same lines and the same help address in
// every language.
struct Entry {
  // The ID that a lookup must match exactly. The last three digits give the slot and the rest the
  // language; for example, the French body for an unknown serial number is slot 806 of language
  // 30000, so 806 + 30000 / 5 = 6806.
  int id;
  // Views a string literal, which has static storage, so the view stays valid for the whole run.
  // Every text carries $$project, every body also carries $$serial, and only the 802 bodies carry
  // $$keys.
  std::string_view text;
};

// Sorted by ID, one block of eight texts per language.
constexpr Entry kEntries[] = {
    // German (10000)
    {2801, "Ihr Freischaltschlüssel für $$project"},
    {2802,
     "Nachfolgend finden Sie den oder die Freischaltschlüssel für $$project. Der "
     "Freischaltschlüssel ist der Seriennummer $$serial zugeordnet.\\n\\n"
     "Bitte geben Sie den oder die Schlüssel in der folgenden Reihenfolge ein\\n\\n"
     "$$keys\\n\\n"
     "Hilfe zum Anwenden des Freischaltschlüssels erhalten Sie über den folgenden Link\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {2803, "Aktivierungsproblem für $$project"},
    {2804,
     "Die Aktivierung von $$project für die Seriennummer $$serial ist fehlgeschlagen.\\n"
     "Diese Seriennummer wurde bereits verwendet oder ist gesperrt.\\n\\n"
     "Bitte wenden Sie sich an unser Aktivierungscenter unter activation@brevora.example, "
     "wenn Sie der Meinung sind, dass es sich um eine gültige Seriennummer handelt."},
    {2805, "Aktivierungsproblem für $$project"},
    {2806,
     "Die Aktivierung von $$project für die Seriennummer $$serial ist fehlgeschlagen.\\n"
     "Diese Seriennummer ist unbekannt.\\n\\n"
     "Bitte wenden Sie sich an unser Aktivierungscenter unter activation@brevora.example, "
     "wenn Sie der Meinung sind, dass es sich um eine gültige Seriennummer handelt."},
    {2807, "Aktivierungsproblem für $$project"},
    {2808,
     "Bei der Aktivierung von $$project für die Seriennummer $$serial ist ein Fehler "
     "aufgetreten.\\n"
     "Wir versuchen, das Problem so schnell wie möglich zu beheben.\\n\\n"
     "Bitte senden Sie Ihre E-Mail später erneut oder wenden Sie sich an unser "
     "Aktivierungscenter unter activation@brevora.example."},

    // English (20000)
    {4801, "Your Unlock Key for $$project"},
    {4802,
     "Find below the Unlock Key(s) for $$project. The Unlock Key is associated with the "
     "Serial Number $$serial.\\n\\n"
     "Please type in the key(s) in the following order\\n\\n"
     "$$keys\\n\\n"
     "For help how to apply the Unlock Key click on the following link\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {4803, "Activation Problem for $$project"},
    {4804,
     "The Activation of $$project for the Serial Number $$serial has failed.\\n"
     "This Serial Number was already used or has been locked.\\n\\n"
     "Please contact our Activation Center at activation@brevora.example if you believe "
     "that this is a valid Serial Number."},
    {4805, "Activation Problem for $$project"},
    {4806,
     "The Activation of $$project for the Serial Number $$serial has failed.\\n"
     "This is an unknown Serial Number.\\n\\n"
     "Please contact our Activation Center at activation@brevora.example if you believe "
     "that this is a valid Serial Number."},
    {4807, "Activation Problem for $$project"},
    {4808,
     "An error occured during the Activation of $$project for the Serial Number $$serial.\\n"
     "We try to fix the problem as soon as possible.\\n\\n"
     "Please resend your E-Mail later or contact our Activation Center at "
     "activation@brevora.example."},

    // French (30000)
    {6801, "Votre clé de déblocage pour $$project"},
    {6802,
     "Vous trouverez ci-dessous la ou les clés de déblocage pour $$project. La clé de "
     "déblocage est associée au numéro de série $$serial.\\n\\n"
     "Veuillez saisir la ou les clés dans l'ordre suivant\\n\\n"
     "$$keys\\n\\n"
     "Pour savoir comment appliquer la clé de déblocage, cliquez sur le lien suivant\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {6803, "Problème d'activation pour $$project"},
    {6804,
     "L'activation de $$project pour le numéro de série $$serial a échoué.\\n"
     "Ce numéro de série a déjà été utilisé ou a été bloqué.\\n\\n"
     "Veuillez contacter notre centre d'activation à l'adresse activation@brevora.example si "
     "vous pensez qu'il s'agit d'un numéro de série valide."},
    {6805, "Problème d'activation pour $$project"},
    {6806,
     "L'activation de $$project pour le numéro de série $$serial a échoué.\\n"
     "Ce numéro de série est inconnu.\\n\\n"
     "Veuillez contacter notre centre d'activation à l'adresse activation@brevora.example si "
     "vous pensez qu'il s'agit d'un numéro de série valide."},
    {6807, "Problème d'activation pour $$project"},
    {6808,
     "Une erreur s'est produite lors de l'activation de $$project pour le numéro de série "
     "$$serial.\\n"
     "Nous nous efforçons de résoudre le problème dans les meilleurs délais.\\n\\n"
     "Veuillez renvoyer votre e-mail plus tard ou contacter notre centre d'activation à "
     "l'adresse activation@brevora.example."},

    // Italian (40000)
    {8801, "La Sua chiave di sblocco per $$project"},
    {8802,
     "Di seguito trova la chiave o le chiavi di sblocco per $$project. La chiave di sblocco "
     "è associata al numero di serie $$serial.\\n\\n"
     "Inserisca la chiave o le chiavi nel seguente ordine\\n\\n"
     "$$keys\\n\\n"
     "Per informazioni su come applicare la chiave di sblocco, clicchi sul seguente link\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {8803, "Problema di attivazione per $$project"},
    {8804,
     "L'attivazione di $$project per il numero di serie $$serial non è riuscita.\\n"
     "Questo numero di serie è già stato utilizzato oppure è stato bloccato.\\n\\n"
     "Contatti il nostro Centro di attivazione all'indirizzo activation@brevora.example se "
     "ritiene che si tratti di un numero di serie valido."},
    {8805, "Problema di attivazione per $$project"},
    {8806,
     "L'attivazione di $$project per il numero di serie $$serial non è riuscita.\\n"
     "Questo numero di serie è sconosciuto.\\n\\n"
     "Contatti il nostro Centro di attivazione all'indirizzo activation@brevora.example se "
     "ritiene che si tratti di un numero di serie valido."},
    {8807, "Problema di attivazione per $$project"},
    {8808,
     "Si è verificato un errore durante l'attivazione di $$project per il numero di serie "
     "$$serial.\\n"
     "Cercheremo di risolvere il problema il prima possibile.\\n\\n"
     "La preghiamo di inviare di nuovo la Sua e-mail più tardi o di contattare il nostro "
     "Centro di attivazione all'indirizzo activation@brevora.example."},

    // Portuguese, Brazilian (50000)
    {10801, "Sua chave de desbloqueio para $$project"},
    {10802,
     "Veja abaixo a(s) chave(s) de desbloqueio para $$project. A chave de desbloqueio está "
     "associada ao número de série $$serial.\\n\\n"
     "Digite a(s) chave(s) na seguinte ordem\\n\\n"
     "$$keys\\n\\n"
     "Para obter ajuda sobre como aplicar a chave de desbloqueio, clique no link a seguir\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {10803, "Problema de ativação para $$project"},
    {10804,
     "A ativação de $$project para o número de série $$serial falhou.\\n"
     "Este número de série já foi usado ou foi bloqueado.\\n\\n"
     "Entre em contato com nossa Central de Ativação pelo e-mail activation@brevora.example "
     "se você acredita que este é um número de série válido."},
    {10805, "Problema de ativação para $$project"},
    {10806,
     "A ativação de $$project para o número de série $$serial falhou.\\n"
     "Este número de série é desconhecido.\\n\\n"
     "Entre em contato com nossa Central de Ativação pelo e-mail activation@brevora.example "
     "se você acredita que este é um número de série válido."},
    {10807, "Problema de ativação para $$project"},
    {10808,
     "Ocorreu um erro durante a ativação de $$project para o número de série $$serial.\\n"
     "Estamos trabalhando para corrigir o problema o mais rápido possível.\\n\\n"
     "Reenvie seu e-mail mais tarde ou entre em contato com nossa Central de Ativação pelo "
     "e-mail activation@brevora.example."},

    // Portuguese, European (60000)
    {12801, "A sua chave de desbloqueio para $$project"},
    {12802,
     "Encontra abaixo a(s) chave(s) de desbloqueio para $$project. A chave de desbloqueio "
     "está associada ao número de série $$serial.\\n\\n"
     "Introduza a(s) chave(s) pela seguinte ordem\\n\\n"
     "$$keys\\n\\n"
     "Para obter ajuda sobre como aplicar a chave de desbloqueio, clique na seguinte "
     "ligação\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {12803, "Problema na ativação de $$project"},
    {12804,
     "A ativação de $$project para o número de série $$serial falhou.\\n"
     "Este número de série já foi utilizado ou foi bloqueado.\\n\\n"
     "Contacte o nosso Centro de Ativação através de activation@brevora.example se "
     "considerar que se trata de um número de série válido."},
    {12805, "Problema na ativação de $$project"},
    {12806,
     "A ativação de $$project para o número de série $$serial falhou.\\n"
     "Este número de série é desconhecido.\\n\\n"
     "Contacte o nosso Centro de Ativação através de activation@brevora.example se "
     "considerar que se trata de um número de série válido."},
    {12807, "Problema na ativação de $$project"},
    {12808,
     "Ocorreu um erro durante a ativação de $$project para o número de série $$serial.\\n"
     "Estamos a tentar resolver o problema o mais rapidamente possível.\\n\\n"
     "Volte a enviar o seu e-mail mais tarde ou contacte o nosso Centro de Ativação através "
     "de activation@brevora.example."},

    // Dutch (70000)
    {14801, "Uw ontgrendelsleutel voor $$project"},
    {14802,
     "Hieronder vindt u de ontgrendelsleutel(s) voor $$project. De ontgrendelsleutel is "
     "gekoppeld aan het serienummer $$serial.\\n\\n"
     "Voer de sleutel(s) in de onderstaande volgorde in\\n\\n"
     "$$keys\\n\\n"
     "Klik op de volgende link voor hulp bij het toepassen van de ontgrendelsleutel\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {14803, "Activeringsprobleem voor $$project"},
    {14804,
     "De activering van $$project voor het serienummer $$serial is mislukt.\\n"
     "Dit serienummer is al gebruikt of is geblokkeerd.\\n\\n"
     "Neem contact op met ons activeringscentrum via activation@brevora.example als u denkt "
     "dat dit een geldig serienummer is."},
    {14805, "Activeringsprobleem voor $$project"},
    {14806,
     "De activering van $$project voor het serienummer $$serial is mislukt.\\n"
     "Dit serienummer is onbekend.\\n\\n"
     "Neem contact op met ons activeringscentrum via activation@brevora.example als u denkt "
     "dat dit een geldig serienummer is."},
    {14807, "Activeringsprobleem voor $$project"},
    {14808,
     "Er is een fout opgetreden bij de activering van $$project voor het serienummer "
     "$$serial.\\n"
     "We proberen het probleem zo snel mogelijk op te lossen.\\n\\n"
     "Stuur uw e-mail later opnieuw of neem contact op met ons activeringscentrum via "
     "activation@brevora.example."},

    // Swedish (80000)
    {16801, "Din upplåsningsnyckel för $$project"},
    {16802,
     "Nedan hittar du upplåsningsnyckeln eller upplåsningsnycklarna för $$project. "
     "Upplåsningsnyckeln är kopplad till serienumret $$serial.\\n\\n"
     "Ange nyckeln eller nycklarna i följande ordning\\n\\n"
     "$$keys\\n\\n"
     "Klicka på följande länk för hjälp med hur du använder upplåsningsnyckeln\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {16803, "Aktiveringsproblem för $$project"},
    {16804,
     "Aktiveringen av $$project för serienumret $$serial misslyckades.\\n"
     "Det här serienumret har redan använts eller har spärrats.\\n\\n"
     "Kontakta vårt aktiveringscenter på activation@brevora.example om du anser att detta är "
     "ett giltigt serienummer."},
    {16805, "Aktiveringsproblem för $$project"},
    {16806,
     "Aktiveringen av $$project för serienumret $$serial misslyckades.\\n"
     "Det här serienumret är okänt.\\n\\n"
     "Kontakta vårt aktiveringscenter på activation@brevora.example om du anser att detta är "
     "ett giltigt serienummer."},
    {16807, "Aktiveringsproblem för $$project"},
    {16808,
     "Ett fel uppstod vid aktiveringen av $$project för serienumret $$serial.\\n"
     "Vi försöker åtgärda problemet så snart som möjligt.\\n\\n"
     "Skicka ditt e-postmeddelande igen senare eller kontakta vårt aktiveringscenter på "
     "activation@brevora.example."},

    // Spanish (90000)
    {18801, "Su clave de desbloqueo para $$project"},
    {18802,
     "A continuación encontrará la(s) clave(s) de desbloqueo para $$project. La clave de "
     "desbloqueo está asociada al número de serie $$serial.\\n\\n"
     "Introduzca la(s) clave(s) en el siguiente orden\\n\\n"
     "$$keys\\n\\n"
     "Para obtener ayuda sobre cómo aplicar la clave de desbloqueo, haga clic en el "
     "siguiente enlace\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {18803, "Problema de activación de $$project"},
    {18804,
     "La activación de $$project para el número de serie $$serial ha fallado.\\n"
     "Este número de serie ya se ha utilizado o ha sido bloqueado.\\n\\n"
     "Póngase en contacto con nuestro Centro de Activación en activation@brevora.example si "
     "cree que se trata de un número de serie válido."},
    {18805, "Problema de activación de $$project"},
    {18806,
     "La activación de $$project para el número de serie $$serial ha fallado.\\n"
     "Este número de serie es desconocido.\\n\\n"
     "Póngase en contacto con nuestro Centro de Activación en activation@brevora.example si "
     "cree que se trata de un número de serie válido."},
    {18807, "Problema de activación de $$project"},
    {18808,
     "Se ha producido un error durante la activación de $$project para el número de serie "
     "$$serial.\\n"
     "Intentaremos solucionar el problema lo antes posible.\\n\\n"
     "Vuelva a enviar su correo electrónico más tarde o póngase en contacto con nuestro "
     "Centro de Activación en activation@brevora.example."},

    // Norwegian, Bokmål (100000)
    {20801, "Din opplåsingsnøkkel for $$project"},
    {20802,
     "Nedenfor finner du opplåsingsnøkkelen eller opplåsingsnøklene for $$project. "
     "Opplåsingsnøkkelen er knyttet til serienummeret $$serial.\\n\\n"
     "Skriv inn nøkkelen eller nøklene i følgende rekkefølge\\n\\n"
     "$$keys\\n\\n"
     "Klikk på følgende lenke for hjelp til hvordan du bruker opplåsingsnøkkelen\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {20803, "Aktiveringsproblem for $$project"},
    {20804,
     "Aktiveringen av $$project for serienummeret $$serial mislyktes.\\n"
     "Dette serienummeret er allerede brukt eller har blitt sperret.\\n\\n"
     "Kontakt vårt aktiveringssenter på activation@brevora.example hvis du mener at dette er "
     "et gyldig serienummer."},
    {20805, "Aktiveringsproblem for $$project"},
    {20806,
     "Aktiveringen av $$project for serienummeret $$serial mislyktes.\\n"
     "Dette serienummeret er ukjent.\\n\\n"
     "Kontakt vårt aktiveringssenter på activation@brevora.example hvis du mener at dette er "
     "et gyldig serienummer."},
    {20807, "Aktiveringsproblem for $$project"},
    {20808,
     "Det oppstod en feil under aktiveringen av $$project for serienummeret $$serial.\\n"
     "Vi prøver å løse problemet så snart som mulig.\\n\\n"
     "Send e-posten din på nytt senere, eller kontakt vårt aktiveringssenter på "
     "activation@brevora.example."},

    // Danish (110000)
    {22801, "Din oplåsningsnøgle til $$project"},
    {22802,
     "Nedenfor finder du oplåsningsnøglen eller oplåsningsnøglerne til $$project. "
     "Oplåsningsnøglen er knyttet til serienummeret $$serial.\\n\\n"
     "Indtast nøglen eller nøglerne i følgende rækkefølge\\n\\n"
     "$$keys\\n\\n"
     "Klik på følgende link for at få hjælp til, hvordan du anvender oplåsningsnøglen\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {22803, "Aktiveringsproblem for $$project"},
    {22804,
     "Aktiveringen af $$project for serienummeret $$serial mislykkedes.\\n"
     "Dette serienummer er allerede blevet brugt eller er blevet spærret.\\n\\n"
     "Kontakt vores aktiveringscenter på activation@brevora.example, hvis du mener, at dette "
     "er et gyldigt serienummer."},
    {22805, "Aktiveringsproblem for $$project"},
    {22806,
     "Aktiveringen af $$project for serienummeret $$serial mislykkedes.\\n"
     "Dette serienummer er ukendt.\\n\\n"
     "Kontakt vores aktiveringscenter på activation@brevora.example, hvis du mener, at dette "
     "er et gyldigt serienummer."},
    {22807, "Aktiveringsproblem for $$project"},
    {22808,
     "Der opstod en fejl under aktiveringen af $$project for serienummeret $$serial.\\n"
     "Vi forsøger at løse problemet så hurtigt som muligt.\\n\\n"
     "Send din e-mail igen senere, eller kontakt vores aktiveringscenter på "
     "activation@brevora.example."},

    // Serbian, Latin script (120000)
    {24801, "Vaš ključ za otključavanje proizvoda $$project"},
    {24802,
     "U nastavku se nalazi ključ ili ključevi za otključavanje proizvoda $$project. Ključ za "
     "otključavanje je povezan sa serijskim brojem $$serial.\\n\\n"
     "Unesite ključ ili ključeve sledećim redosledom\\n\\n"
     "$$keys\\n\\n"
     "Za pomoć pri primeni ključa za otključavanje kliknite na sledeći link\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {24803, "Problem sa aktivacijom proizvoda $$project"},
    {24804,
     "Aktivacija proizvoda $$project sa serijskim brojem $$serial nije uspela.\\n"
     "Ovaj serijski broj je već iskorišćen ili je blokiran.\\n\\n"
     "Obratite se našem Centru za aktivaciju na activation@brevora.example ako smatrate da "
     "je ovo važeći serijski broj."},
    {24805, "Problem sa aktivacijom proizvoda $$project"},
    {24806,
     "Aktivacija proizvoda $$project sa serijskim brojem $$serial nije uspela.\\n"
     "Ovaj serijski broj je nepoznat.\\n\\n"
     "Obratite se našem Centru za aktivaciju na activation@brevora.example ako smatrate da "
     "je ovo važeći serijski broj."},
    {24807, "Problem sa aktivacijom proizvoda $$project"},
    {24808,
     "Došlo je do greške tokom aktivacije proizvoda $$project sa serijskim brojem $$serial.\\n"
     "Pokušaćemo da rešimo problem što je pre moguće.\\n\\n"
     "Pošaljite svoju e-poruku ponovo kasnije ili se obratite našem Centru za aktivaciju na "
     "activation@brevora.example."},

    // Czech (130000)
    {26801, "Váš odemykací klíč pro $$project"},
    {26802,
     "Níže naleznete odemykací klíč(e) pro $$project. Odemykací klíč je přiřazen "
     "k sériovému číslu $$serial.\\n\\n"
     "Zadejte prosím klíč(e) v následujícím pořadí\\n\\n"
     "$$keys\\n\\n"
     "Nápovědu k použití odemykacího klíče získáte kliknutím na následující odkaz\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {26803, "Problém s aktivací produktu $$project"},
    {26804,
     "Aktivace $$project pro sériové číslo $$serial se nezdařila.\\n"
     "Toto sériové číslo již bylo použito nebo bylo zablokováno.\\n\\n"
     "Pokud se domníváte, že jde o platné sériové číslo, kontaktujte prosím naše aktivační "
     "centrum na adrese activation@brevora.example."},
    {26805, "Problém s aktivací produktu $$project"},
    {26806,
     "Aktivace $$project pro sériové číslo $$serial se nezdařila.\\n"
     "Toto sériové číslo je neznámé.\\n\\n"
     "Pokud se domníváte, že jde o platné sériové číslo, kontaktujte prosím naše aktivační "
     "centrum na adrese activation@brevora.example."},
    {26807, "Problém s aktivací produktu $$project"},
    {26808,
     "Při aktivaci $$project pro sériové číslo $$serial došlo k chybě.\\n"
     "Pokusíme se problém co nejdříve odstranit.\\n\\n"
     "Odešlete prosím svůj e-mail znovu později nebo kontaktujte naše aktivační centrum na "
     "adrese activation@brevora.example."},

    // Polish (140000)
    {28801, "Klucz odblokowujący do $$project"},
    {28802,
     "Poniżej znajdą Państwo klucz lub klucze odblokowujące do $$project. Klucz "
     "odblokowujący jest powiązany z numerem seryjnym $$serial.\\n\\n"
     "Prosimy wprowadzić klucz lub klucze w następującej kolejności\\n\\n"
     "$$keys\\n\\n"
     "Aby uzyskać pomoc dotyczącą użycia klucza odblokowującego, prosimy kliknąć poniższy "
     "link\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {28803, "Problem z aktywacją produktu $$project"},
    {28804,
     "Aktywacja produktu $$project z numerem seryjnym $$serial nie powiodła się.\\n"
     "Ten numer seryjny został już wykorzystany lub jest zablokowany.\\n\\n"
     "Jeżeli uważają Państwo, że jest to prawidłowy numer seryjny, prosimy o kontakt z naszym "
     "Centrum Aktywacji pod adresem activation@brevora.example."},
    {28805, "Problem z aktywacją produktu $$project"},
    {28806,
     "Aktywacja produktu $$project z numerem seryjnym $$serial nie powiodła się.\\n"
     "Ten numer seryjny jest nieznany.\\n\\n"
     "Jeżeli uważają Państwo, że jest to prawidłowy numer seryjny, prosimy o kontakt z naszym "
     "Centrum Aktywacji pod adresem activation@brevora.example."},
    {28807, "Problem z aktywacją produktu $$project"},
    {28808,
     "Podczas aktywacji produktu $$project z numerem seryjnym $$serial wystąpił błąd.\\n"
     "Staramy się jak najszybciej rozwiązać problem.\\n\\n"
     "Prosimy ponownie wysłać wiadomość e-mail później lub skontaktować się z naszym Centrum "
     "Aktywacji pod adresem activation@brevora.example."},

    // Turkish (150000)
    {30801, "$$project için kilit açma anahtarınız"},
    {30802,
     "$$project için kilit açma anahtarınızı veya anahtarlarınızı aşağıda bulabilirsiniz. "
     "Kilit açma anahtarı $$serial seri numarası ile ilişkilidir.\\n\\n"
     "Lütfen anahtarı veya anahtarları aşağıdaki sırayla girin\\n\\n"
     "$$keys\\n\\n"
     "Kilit açma anahtarının nasıl uygulanacağı hakkında yardım için aşağıdaki bağlantıya "
     "tıklayın\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {30803, "$$project için aktivasyon sorunu"},
    {30804,
     "$$project için $$serial seri numarası ile yapılan aktivasyon başarısız oldu.\\n"
     "Bu seri numarası daha önce kullanılmış veya kilitlenmiş.\\n\\n"
     "Bunun geçerli bir seri numarası olduğunu düşünüyorsanız lütfen "
     "activation@brevora.example adresinden Aktivasyon Merkezimizle iletişime geçin."},
    {30805, "$$project için aktivasyon sorunu"},
    {30806,
     "$$project için $$serial seri numarası ile yapılan aktivasyon başarısız oldu.\\n"
     "Bu seri numarası bilinmiyor.\\n\\n"
     "Bunun geçerli bir seri numarası olduğunu düşünüyorsanız lütfen "
     "activation@brevora.example adresinden Aktivasyon Merkezimizle iletişime geçin."},
    {30807, "$$project için aktivasyon sorunu"},
    {30808,
     "$$project için $$serial seri numarası ile yapılan aktivasyon sırasında bir hata "
     "oluştu.\\n"
     "Sorunu en kısa sürede gidermeye çalışıyoruz.\\n\\n"
     "Lütfen e-postanızı daha sonra yeniden gönderin veya activation@brevora.example "
     "adresinden Aktivasyon Merkezimizle iletişime geçin."},

    // Chinese, simplified (160000)
    {32801, "您的 $$project 解锁密钥"},
    {32802,
     "以下是 $$project 的解锁密钥。该解锁密钥与序列号 $$serial 相关联。\\n\\n"
     "请按以下顺序输入密钥\\n\\n"
     "$$keys\\n\\n"
     "有关如何使用解锁密钥的帮助，请点击以下链接\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {32803, "$$project 激活问题"},
    {32804,
     "使用序列号 $$serial 激活 $$project 失败。\\n"
     "该序列号已被使用或已被锁定。\\n\\n"
     "如果您认为这是一个有效的序列号，请通过 activation@brevora.example 联系我们的激活中心。"},
    {32805, "$$project 激活问题"},
    {32806,
     "使用序列号 $$serial 激活 $$project 失败。\\n"
     "该序列号无法识别。\\n\\n"
     "如果您认为这是一个有效的序列号，请通过 activation@brevora.example 联系我们的激活中心。"},
    {32807, "$$project 激活问题"},
    {32808,
     "使用序列号 $$serial 激活 $$project 时发生错误。\\n"
     "我们会尽快解决此问题。\\n\\n"
     "请稍后重新发送您的电子邮件，或通过 activation@brevora.example 联系我们的激活中心。"},

    // Chinese, traditional (170000)
    {34801, "您的 $$project 解鎖金鑰"},
    {34802,
     "以下是 $$project 的解鎖金鑰。此解鎖金鑰與序號 $$serial 相關聯。\\n\\n"
     "請依下列順序輸入金鑰\\n\\n"
     "$$keys\\n\\n"
     "如需瞭解如何套用解鎖金鑰，請按一下下列連結\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {34803, "$$project 啟用問題"},
    {34804,
     "使用序號 $$serial 啟用 $$project 失敗。\\n"
     "此序號已被使用或已遭鎖定。\\n\\n"
     "如果您認為這是有效的序號，請透過 activation@brevora.example 與我們的啟用中心聯絡。"},
    {34805, "$$project 啟用問題"},
    {34806,
     "使用序號 $$serial 啟用 $$project 失敗。\\n"
     "這是未知的序號。\\n\\n"
     "如果您認為這是有效的序號，請透過 activation@brevora.example 與我們的啟用中心聯絡。"},
    {34807, "$$project 啟用問題"},
    {34808,
     "使用序號 $$serial 啟用 $$project 時發生錯誤。\\n"
     "我們會盡快修正此問題。\\n\\n"
     "請稍後重新傳送您的電子郵件，或透過 activation@brevora.example 與我們的啟用中心聯絡。"},

    // Greek (180000)
    {36801, "Το κλειδί ξεκλειδώματός σας για το $$project"},
    {36802,
     "Παρακάτω θα βρείτε το κλειδί ή τα κλειδιά ξεκλειδώματος για το $$project. Το κλειδί "
     "ξεκλειδώματος συνδέεται με τον σειριακό αριθμό $$serial.\\n\\n"
     "Πληκτρολογήστε το κλειδί ή τα κλειδιά με την ακόλουθη σειρά\\n\\n"
     "$$keys\\n\\n"
     "Για βοήθεια σχετικά με την εφαρμογή του κλειδιού ξεκλειδώματος, κάντε κλικ στον "
     "ακόλουθο σύνδεσμο\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {36803, "Πρόβλημα ενεργοποίησης για το $$project"},
    {36804,
     "Η ενεργοποίηση του $$project για τον σειριακό αριθμό $$serial απέτυχε.\\n"
     "Αυτός ο σειριακός αριθμός έχει ήδη χρησιμοποιηθεί ή έχει κλειδωθεί.\\n\\n"
     "Επικοινωνήστε με το Κέντρο Ενεργοποίησής μας στη διεύθυνση activation@brevora.example, "
     "αν πιστεύετε ότι πρόκειται για έγκυρο σειριακό αριθμό."},
    {36805, "Πρόβλημα ενεργοποίησης για το $$project"},
    {36806,
     "Η ενεργοποίηση του $$project για τον σειριακό αριθμό $$serial απέτυχε.\\n"
     "Αυτός ο σειριακός αριθμός είναι άγνωστος.\\n\\n"
     "Επικοινωνήστε με το Κέντρο Ενεργοποίησής μας στη διεύθυνση activation@brevora.example, "
     "αν πιστεύετε ότι πρόκειται για έγκυρο σειριακό αριθμό."},
    {36807, "Πρόβλημα ενεργοποίησης για το $$project"},
    {36808,
     "Παρουσιάστηκε σφάλμα κατά την ενεργοποίηση του $$project για τον σειριακό αριθμό "
     "$$serial.\\n"
     "Προσπαθούμε να επιλύσουμε το πρόβλημα το συντομότερο δυνατό.\\n\\n"
     "Στείλτε ξανά το e-mail σας αργότερα ή επικοινωνήστε με το Κέντρο Ενεργοποίησής μας "
     "στη διεύθυνση activation@brevora.example."},

    // Lithuanian (190000)
    {38801, "Jūsų $$project atrakinimo raktas"},
    {38802,
     "Toliau rasite $$project atrakinimo raktą ar raktus. Atrakinimo raktas susietas su "
     "serijos numeriu $$serial.\\n\\n"
     "Įveskite raktą ar raktus tokia tvarka\\n\\n"
     "$$keys\\n\\n"
     "Jei reikia pagalbos, kaip pritaikyti atrakinimo raktą, spustelėkite šią nuorodą\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {38803, "$$project aktyvinimo problema"},
    {38804,
     "Nepavyko aktyvinti $$project su serijos numeriu $$serial.\\n"
     "Šis serijos numeris jau buvo panaudotas arba užblokuotas.\\n\\n"
     "Jei manote, kad tai galiojantis serijos numeris, susisiekite su mūsų Aktyvinimo centru "
     "adresu activation@brevora.example."},
    {38805, "$$project aktyvinimo problema"},
    {38806,
     "Nepavyko aktyvinti $$project su serijos numeriu $$serial.\\n"
     "Šis serijos numeris nežinomas.\\n\\n"
     "Jei manote, kad tai galiojantis serijos numeris, susisiekite su mūsų Aktyvinimo centru "
     "adresu activation@brevora.example."},
    {38807, "$$project aktyvinimo problema"},
    {38808,
     "Aktyvinant $$project su serijos numeriu $$serial įvyko klaida.\\n"
     "Stengsimės kuo greičiau išspręsti problemą.\\n\\n"
     "Vėliau išsiųskite savo el. laišką dar kartą arba susisiekite su mūsų Aktyvinimo centru "
     "adresu activation@brevora.example."},

    // Japanese (200000)
    {40801, "$$project のロック解除キー"},
    {40802,
     "$$project のロック解除キーを以下に記載します。このロック解除キーはシリアル番号 "
     "$$serial に関連付けられています。\\n\\n"
     "次の順序でキーを入力してください\\n\\n"
     "$$keys\\n\\n"
     "ロック解除キーの適用方法については、次のリンクをクリックしてください\\n\\n"
     "https://help.brevora.example/activation/email-activation.html"},
    {40803, "$$project のアクティベーションに関する問題"},
    {40804,
     "シリアル番号 $$serial による $$project のアクティベーションに失敗しました。\\n"
     "このシリアル番号は既に使用されているか、ロックされています。\\n\\n"
     "このシリアル番号が有効であると思われる場合は、弊社アクティベーションセンター"
     "（activation@brevora.example）までお問い合わせください。"},
    {40805, "$$project のアクティベーションに関する問題"},
    {40806,
     "シリアル番号 $$serial による $$project のアクティベーションに失敗しました。\\n"
     "このシリアル番号は登録されていません。\\n\\n"
     "このシリアル番号が有効であると思われる場合は、弊社アクティベーションセンター"
     "（activation@brevora.example）までお問い合わせください。"},
    {40807, "$$project のアクティベーションに関する問題"},
    {40808,
     "シリアル番号 $$serial による $$project のアクティベーション中にエラーが発生しました。\\n"
     "できるだけ早く問題を解決するよう努めます。\\n\\n"
     "後ほどメールを再送信するか、弊社アクティベーションセンター（activation@brevora.example）"
     "までお問い合わせください。"},
};

// True when each ID is greater than the one before it. adjacent_find with the predicate a.id >=
// b.id stops at the first pair that is equal or falling, so reaching the end means there is no
// such pair. For example, 2808 followed by 4801 passes, but a second 2803 or a 2805 placed after
// 2806 would be found. Being constexpr, it runs inside the static_assert below.
constexpr bool StrictlySortedById() {
  return std::adjacent_find(std::begin(kEntries), std::end(kEntries),
                            [](const Entry& a, const Entry& b) { return a.id >= b.id; }) ==
         std::end(kEntries);
}

// The lookup below relies on the order; a misplaced or doubled ID fails the build.
static_assert(StrictlySortedById(), "string table IDs must be strictly ascending");
// Twenty language blocks of eight texts give 160 entries. This assert compares only that total, so
// adding or dropping a text without changing the other count fails the build.
static_assert(std::size(kEntries) == 20 * 8, "every language block holds eight texts");

}  // namespace

// Returns the text whose ID is exactly tableId. For example, 4803 gives the English subject for a
// serial number that was already used or is locked. Any ID not in the table, such as 4809, 3000, 0
// or a negative number, gives an empty view. No entry is empty, so an empty result always means
// the ID is absent.
std::string_view StringTableEntry(int tableId) {
  // lower_bound returns the first entry whose ID is not below tableId, which is correct only
  // because of the strict order asserted above. For 4809 it stops at 6801, the first French text.
  // For any ID above 40808 it returns the end.
  const auto* found = std::lower_bound(std::begin(kEntries), std::end(kEntries), tableId,
                                       [](const Entry& entry, int id) { return entry.id < id; });
  // Covers both kinds of miss. Either the search ran past the last entry, or it stopped on a
  // larger ID, as 4809 does on 6801.
  if (found == std::end(kEntries) || found->id != tableId)
    return {};
  // The view points into the static table, so the caller may keep it after the call without
  // copying.
  return found->text;
}

}  // namespace brevora
