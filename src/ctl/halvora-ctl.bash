# bash completion for halvora-ctl. Application, device and preset names come from the running
# Halvora (halvora-ctl list/devices/presets --ids); without one, only the fixed words complete.

_halvora_ctl_words() {
    local line
    COMPREPLY=()
    while IFS= read -r line; do
        # Names such as "Bass Boost" or "R&B" go back quoted for the shell.
        [[ -n $line && $line == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$line")")
    done < <("$@" 2>/dev/null)
}

_halvora_ctl() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local ctl=${words[0]}
    local commands="list devices presets volume mute output eq record default-output balance leveler help"

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help" -- "$cur"))
        return
    fi
    local command=${words[1]}
    case $command in
    list | devices | presets)
        COMPREPLY=($(compgen -W "--json --ids" -- "$cur"))
        return
        ;;
    default-output)
        ((cword == 2)) && _halvora_ctl_words "$ctl" devices --ids
        return
        ;;
    esac
    if ((cword == 2)); then
        _halvora_ctl_words "$ctl" list --ids
        return
    fi
    if ((cword == 3)); then
        case $command in
        volume) COMPREPLY=($(compgen -W "+5% -5% 50% 100%" -- "$cur")) ;;
        mute) COMPREPLY=($(compgen -W "on off toggle" -- "$cur")) ;;
        record) COMPREPLY=($(compgen -W "start stop" -- "$cur")) ;;
        balance) COMPREPLY=($(compgen -W "left center right" -- "$cur")) ;;
        leveler) COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
        output)
            _halvora_ctl_words "$ctl" devices --ids
            [[ system == "$cur"* ]] && COMPREPLY+=(system)
            ;;
        eq)
            _halvora_ctl_words "$ctl" presets --ids
            COMPREPLY+=($(compgen -W "on off" -- "$cur"))
            ;;
        esac
    fi
}
complete -F _halvora_ctl halvora-ctl
